/*
 * Builds two texts from the same library tracks and crates: an XML document and a compact
 * fingerprint. The XML is written top to bottom into one string, with the track collection first
 * and then one playlist node per crate whose entries point back to tracks by id. Free text passes
 * through the escaping helper and measured values through the number formatter before they become
 * attributes. Nothing is kept between calls, so equal input in equal order gives equal text, as
 * long as the path lookup answers the same.
 */
#include "crates/club_usb/club_usb_sync_xml.h"

#include <charconv>
#include <cmath>

#include "ffi/kavrel_bindings.h"

namespace kavrel::app {

namespace {

constexpr int kMaxPositionMarks = 8;

// Puts the value in as it stands, so it suits numbers and fixed words; text from the library goes
// through `escapedAttr`, or a quote in a title would end the attribute early.
QString attr(const char* name, const QString& value) {
  return QLatin1Char(' ') + QLatin1String(name) + QStringLiteral("=\"") + value + QLatin1Char('"');
}

QString escapedAttr(const char* name, const QString& value) { return attr(name, clubUsbXmlEscape(value)); }

}  // namespace

QString clubUsbXmlEscape(const QString& text) {
  QString out = text;
  // The ampersand goes first, because the later replacements bring in ampersands of their own: `<`
  // becomes `&lt;`, which a later ampersand pass would turn into `&amp;lt;`.
  out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
  out.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
  out.replace(QLatin1Char('\''), QStringLiteral("&apos;"));
  out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
  out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
  return out;
}

QString clubUsbFixedNumber(double value, int decimals) {
  if (std::isnan(value)) return QStringLiteral("NaN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  char buf[400];
  // This cut keeps the integer part of the fixed form below to at most 21 digits, so the buffer
  // has ample room for the two or three decimals used here.
  if (std::fabs(value) >= 1e21) {
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    return QString::fromLatin1(buf, static_cast<int>(res.ptr - buf));
  }
  // `to_chars` ignores the locale, so the separator is a point everywhere: 127.5 with two decimals
  // gives "127.50".
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return QString::fromLatin1(buf, static_cast<int>(res.ptr - buf));
}

QString buildClubUsbSyncXml(const std::vector<KavrelTrack>& tracks, const std::vector<ClubCrateCollection>& crates,
                            const std::function<QString(const QString&)>& location) {
  // Calling an empty `std::function` throws, so the default resolver takes its place before the
  // loop.
  const auto locate = location ? location : [](const QString& path) { return KavrelBindings::resolveNativeTrackUri(path); };
  QString x;
  auto line = [&x](int indent, const QString& text) {
    x += QString(indent, QLatin1Char(' '));
    x += text;
    x += QLatin1Char('\n');
  };
  line(0, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
  line(0, QStringLiteral("<DJ_PLAYLISTS Version=\"1.0.0\">"));
  line(2, QStringLiteral("<PRODUCT Name=\"KavrelDJ\" Version=\"1.0.0\" Company=\"KavrelDJ\"/>"));
  line(2, QStringLiteral("<COLLECTION") + attr("Entries", QString::number(tracks.size())) + QLatin1Char('>'));
  for (const KavrelTrack& t : tracks) {
    // The importer refuses a whole track for a tempo, length or cue time it cannot use, so a
    // track without a measured tempo says "0.00" (rekordbox's own "not analysed") and gets no
    // tempo element, and empty cue pads are left out.
    const bool tempo = std::isfinite(t.bpm) && t.bpm > 0;
    const double length = std::isfinite(t.durationS) && t.durationS > 0 ? t.durationS : 0.0;
    line(4, QStringLiteral("<TRACK") + escapedAttr("TrackID", t.id) + escapedAttr("Name", t.title) +
                escapedAttr("Artist", t.artist) + escapedAttr("Genre", t.genre) +
                attr("TotalTime", clubUsbFixedNumber(length, 3)) + attr("SampleRate", QStringLiteral("44100")) +
                attr("AverageBpm", clubUsbFixedNumber(tempo ? t.bpm : 0.0, 2)) + escapedAttr("Tonality", t.camelotKey) +
                escapedAttr("Location", locate(t.assetPath)) + QLatin1Char('>'));
    if (tempo)
      line(6, QStringLiteral("<TEMPO Inizio=\"0.000\"") + attr("Bpm", clubUsbFixedNumber(t.bpm, 2)) +
                  QStringLiteral(" Metro=\"4/4\" Battito=\"1\"/>"));
    const int marks = std::min<int>(static_cast<int>(t.cuePointsS.size()), kMaxPositionMarks);
    // The pad index goes into the mark even when earlier pads are skipped, so the pads keep their
    // places: cues 1.5, -1 and 30 give "Cue 1" with Num 0 and "Cue 3" with Num 2.
    for (int i = 0; i < marks; ++i) {
      const double cue = t.cuePointsS[static_cast<size_t>(i)];
      if (!std::isfinite(cue) || cue < 0) continue;
      line(6, QStringLiteral("<POSITION_MARK") + attr("Name", QStringLiteral("Cue %1").arg(i + 1)) +
                  attr("Type", QStringLiteral("0")) + attr("Start", clubUsbFixedNumber(cue, 3)) +
                  attr("Num", QString::number(i)) + QStringLiteral(" Red=\"0\" Green=\"229\" Blue=\"255\"/>"));
    }
    line(4, QStringLiteral("</TRACK>"));
  }
  line(2, QStringLiteral("</COLLECTION>"));
  line(2, QStringLiteral("<PLAYLISTS>"));
  line(4, QStringLiteral("<NODE Type=\"0\" Name=\"ROOT\"") + attr("Count", QString::number(crates.size())) + QLatin1Char('>'));
  for (const ClubCrateCollection& c : crates) {
    line(6, QStringLiteral("<NODE Type=\"1\"") + escapedAttr("Name", c.name) + attr("KeyType", QStringLiteral("0")) +
                attr("Entries", QString::number(c.trackIds.size())) + QLatin1Char('>'));
    // The key has to equal the `TrackID` written in the collection, so both go through the same
    // escaping. Ids are written as the crate lists them, without a check against `tracks`.
    for (const QString& id : c.trackIds) line(8, QStringLiteral("<TRACK") + escapedAttr("Key", id) + QStringLiteral("/>"));
    line(6, QStringLiteral("</NODE>"));
  }
  line(4, QStringLiteral("</NODE>"));
  line(2, QStringLiteral("</PLAYLISTS>"));
  line(0, QStringLiteral("</DJ_PLAYLISTS>"));
  return x;
}

// Order counts, as both lists are joined as given. Tracks a and b with one crate c1 holding both
// give "2:1:a@/m/a.mp3,b@/m/b.mp3:c1=a|b".
QString clubUsbCrateFingerprint(const std::vector<KavrelTrack>& tracks, const std::vector<ClubCrateCollection>& crates) {
  QStringList trackParts;
  trackParts.reserve(static_cast<qsizetype>(tracks.size()));
  for (const KavrelTrack& t : tracks) trackParts.append(t.id + QLatin1Char('@') + t.assetPath);
  QStringList crateParts;
  for (const ClubCrateCollection& c : crates) crateParts.append(c.id + QLatin1Char('=') + c.trackIds.join(QLatin1Char('|')));
  return QString::number(tracks.size()) + QLatin1Char(':') + QString::number(crates.size()) + QLatin1Char(':') +
         trackParts.join(QLatin1Char(',')) + QLatin1Char(':') + crateParts.join(QLatin1Char(';'));
}

}  // namespace kavrel::app
