/*
 * Tags audio files and reads ID3 tags back through mutagen, by running Python scripts held here as
 * strings. To write, the fields and pictures travel as a JSON job on the script's standard input;
 * to read, the path is an argument and the frames come back as JSON on standard output. RunPython
 * serves both directions and turns a bad end of the script into false plus its error output.
 */
#include "common/TestTags.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace {

// The first 64 bytes choose the format, not the file name; OpusHead lies in the first Ogg page and
// so tells Opus from Vorbis. For ID3 a key is split at its first colon: "TXXX:mood" becomes a TXXX
// frame described as "mood". USLT and UFID take the first text alone.
const char* const TagScript = R"PY(
import sys, json, base64
from mutagen.flac import FLAC, Picture
from mutagen.oggvorbis import OggVorbis
from mutagen.oggopus import OggOpus
from mutagen import id3
job = json.loads(sys.stdin.read())
path = job["path"]
head = open(path, "rb").read(64)
def picture(p):
    pic = Picture()
    pic.type = p["type"]; pic.mime = p["mime"]; pic.desc = p["desc"]
    pic.data = bytes.fromhex(p["data"])
    return pic
if head.startswith(b"fLaC"):
    f = FLAC(path)
    for k, v in job["fields"].items(): f[k] = v
    for p in job["pictures"]: f.add_picture(picture(p))
    f.save()
elif head.startswith(b"OggS"):
    f = OggOpus(path) if b"OpusHead" in head else OggVorbis(path)
    for k, v in job["fields"].items(): f[k] = v
    if job["pictures"]:
        f["METADATA_BLOCK_PICTURE"] = [base64.b64encode(picture(p).write()).decode("ascii") for p in job["pictures"]]
    f.save()
else:
    try:
        t = id3.ID3(path)
    except id3.ID3NoHeaderError:
        t = id3.ID3()
    for k, v in job["fields"].items():
        name, _, desc = k.partition(":")
        if name == "TXXX": t.add(id3.TXXX(encoding=3, desc=desc, text=v))
        elif name == "COMM": t.add(id3.COMM(encoding=3, lang="eng", desc="", text=v))
        elif name == "USLT": t.add(id3.USLT(encoding=3, lang="eng", desc="", text=v[0]))
        elif name == "UFID": t.add(id3.UFID(owner=desc, data=v[0].encode("utf-8")))
        else: t.add(getattr(id3, name)(encoding=3, text=v))
    for p in job["pictures"]:
        t.add(id3.APIC(encoding=3, mime=p["mime"], type=p["type"], desc=p["desc"], data=bytes.fromhex(p["data"])))
    t.save(path, v2_version=4)
)PY";

// An unreadable tag still ends the script with 0 and is reported as "error" in the JSON.
// load_v1=False keeps an ID3v1 tag from standing in for a missing ID3v2 tag.
const char* const ReadScript = R"PY(
import sys, json
from mutagen import id3
out = {}
try:
    t = id3.ID3(sys.argv[1], translate=False, load_v1=False)
except Exception as e:
    print(json.dumps({"error": str(e)})); sys.exit(0)
out["version"] = t.version[1]
pics = []
for frame in t.values():
    if isinstance(frame, id3.APIC):
        pics.append({"type": int(frame.type), "mime": frame.mime, "desc": frame.desc, "data": frame.data.hex()})
    elif isinstance(frame, id3.UFID):
        out["UFID:" + frame.owner] = [frame.data.decode("utf-8", "replace")]
    elif isinstance(frame, id3.TXXX):
        out["TXXX:" + frame.desc] = [str(x) for x in frame.text]
    elif isinstance(frame, id3.USLT):
        out["USLT"] = [frame.text]
    elif isinstance(frame, id3.COMM):
        out["COMM" + (":" + frame.desc if frame.desc else "")] = [str(x) for x in frame.text]
    elif hasattr(frame, "text"):
        out[frame.FrameID] = [str(x) for x in frame.text]
out["APIC"] = pics
print(json.dumps(out))
)PY";

// JSON has no type for raw bytes; the script undoes the hex with bytes.fromhex.
QString Hex(const QByteArray& Data) { return QString::fromLatin1(Data.toHex()); }

// Input goes on the standard input: a picture is too long for an argument.
bool RunPython(const char* Script, const QStringList& Arguments, const QByteArray& Input,
               QByteArray& Output, QString* Error) {
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               QStringList{QStringLiteral("-c"), QString::fromUtf8(Script)} + Arguments);
  python.write(Input);
  // The tagging script reads up to the end of its input, so without this it would wait until the
  // timeout.
  python.closeWriteChannel();
  // The exit code means something only after a normal exit, so the status is tested before it.
  const bool ok = python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit &&
                  python.exitCode() == 0;
  Output = python.readAllStandardOutput();
  if (!ok && Error) *Error = QString::fromUtf8(python.readAllStandardError());
  return ok;
}

}  // namespace

bool TagWithMutagen(const QString& Path, const QMap<QString, QStringList>& Fields,
                    const QList<TMutagenPicture>& Pictures, QString* Error) {
  QJsonObject fields;
  for (auto field = Fields.cbegin(); field != Fields.cend(); ++field)
    fields.insert(field.key(), QJsonArray::fromStringList(field.value()));
  QJsonArray pictures;
  for (const TMutagenPicture& picture : Pictures)
    pictures.append(QJsonObject{{QStringLiteral("type"), picture.Type},
                                {QStringLiteral("mime"), picture.Mime},
                                {QStringLiteral("desc"), picture.Description},
                                {QStringLiteral("data"), Hex(picture.Data)}});
  const QJsonObject job{{QStringLiteral("path"), Path},
                        {QStringLiteral("fields"), fields},
                        {QStringLiteral("pictures"), pictures}};
  QByteArray output;
  return RunPython(TagScript, {}, QJsonDocument(job).toJson(QJsonDocument::Compact), output, Error);
}

QJsonObject ReadId3WithMutagen(const QString& Path) {
  QByteArray output;
  QString error;
  // Covers a failure of Python itself; a tag that mutagen rejects arrives through the script's
  // output instead, under the same key.
  if (!RunPython(ReadScript, {Path}, QByteArray(), output, &error))
    return QJsonObject{{QStringLiteral("error"), error}};
  return QJsonDocument::fromJson(output).object();
}

QByteArray SmallJpeg(int Marker, int Size) {
  // These 20 bytes and the 2 of the end mark leave 578 filler bytes for Size 600; a Size below 22
  // still gives 22. The filler starts at 20 for Marker 0 and at 21 for Marker 1, and repeats for
  // Markers 251 apart.
  QByteArray data = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000");
  while (data.size() < Size - 2) data.append(char((Marker + data.size()) % 251));
  return data + QByteArray::fromHex("ffd9");
}
