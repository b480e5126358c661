/*
 * Translates regular expressions written in ECMAScript syntax into PCRE text for
 * QRegularExpression, and holds the table of library patterns built that way. A Parser walks the
 * source once from left to right, rewrites the constructs whose meaning differs between the two,
 * and throws on syntax it does not handle. Case-insensitivity is written into the text as
 * two-letter classes, not passed as an option. The first call of libraryPattern translates and
 * checks the whole table; later calls only index it. PatternUnion joins texts that are already
 * translated, so it depends on that table and must not translate again.
 */
#include "library/text_patterns.h"

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavrel::app {

namespace {

// ECMAScript's white space and line terminators, as members of a PCRE class.
constexpr char16_t kEcmaSpace[] =
    u"\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";
// ECMAScript's dot stops at four line terminators, while what PCRE's own dot excludes depends on
// its newline setting, so the set is spelled out.
constexpr char16_t kEcmaDot[] = u"[^\\n\\r\\x{2028}\\x{2029}]";

// ASCII letters only, here and in the two helpers below, so case folding leaves accented and other
// non-ASCII letters as they are.
bool isLower(char16_t c) { return c >= u'a' && c <= u'z'; }
bool isUpper(char16_t c) { return c >= u'A' && c <= u'Z'; }
// The two cases lie 32 apart in ASCII: 'a' (97) gives 'A' (65) and back. Anything that is not an
// ASCII letter is returned unchanged.
char16_t otherCase(char16_t c) { return isLower(c) ? char16_t(c - 32) : isUpper(c) ? char16_t(c + 32) : c; }

// One character as a literal that means itself inside and outside a PCRE class.
QString literal(char16_t c) {
  // Letters and digits must stay bare, since a backslash would give many of them a meaning of
  // their own, as in \d or \b.
  if ((c >= u'0' && c <= u'9') || isLower(c) || isUpper(c)) return QString(QChar(c));
  // PCRE takes a backslash before ASCII punctuation as the plain character, so escaping all of it
  // is harmless and covers "-", "]" and "^" inside classes.
  if (c >= 0x20 && c < 0x80) return QStringLiteral("\\") + QChar(c);
  // Control characters and everything past ASCII go out by number: an en dash becomes \x{2013}.
  return QStringLiteral("\\x{%1}").arg(unsigned(c), 0, 16);
}

// One translation in progress. The methods share the position i and the result out: each one
// consumes its construct, leaves i just after it and appends or hands back the PCRE text. An
// object serves for a single run, because neither i nor out is reset.
struct Parser {
  // A view of the caller's characters, which must stay alive until run has returned.
  QStringView src;
  bool fold;
  qsizetype i = 0;
  QString out{};

  // Reports the current i, which may already lie past the offending construct, since escape moves
  // on before it examines the letter.
  [[noreturn]] void fail(const char* what) const {
    throw std::invalid_argument(std::string(what) + " at " + std::to_string(i) + " in " + src.toString().toStdString());
  }

  // An escape after the backslash at i: a character of its own or a class shorthand. Returns the
  // character for a literal (so that classes can build ranges), or -1 with `text` set.
  int escape(QString& text, bool inClass) {
    if (i + 1 >= src.size()) fail("trailing backslash");
    const char16_t c = src[i + 1].unicode();
    // Moved before the switch so that every return leaves i after the escape; the hexadecimal case
    // then reads its digits from here.
    i += 2;
    switch (c) {
      // PCRE's \s covers only ASCII space without Unicode properties, so ECMAScript's set is
      // listed. Inside a class only the members are returned, because classBody writes the
      // brackets.
      case u's': text = inClass ? QString::fromUtf16(kEcmaSpace) : QStringLiteral("[") + QString::fromUtf16(kEcmaSpace) + u']'; return -1;
      case u'S':
        // A negated set cannot be given as a list of members within another class.
        if (inClass) fail("\\S inside a class");
        text = QStringLiteral("[^") + QString::fromUtf16(kEcmaSpace) + u']';
        return -1;
      // These mean the same in both dialects as long as QRegularExpression gets no Unicode
      // property option: \d and \w are ASCII only.
      case u'd': case u'D': case u'w': case u'W': text = QStringLiteral("\\") + QChar(c); return -1;
      case u'b': case u'B':
        if (inClass) return 0x08;  // a backspace inside a class
        // The boundary follows the ASCII \w, so an accented letter counts as a non-word character
        // and a boundary lies between it and an ASCII letter.
        text = QStringLiteral("\\") + QChar(c);
        return -1;
      case u't': return u'\t';
      case u'n': return u'\n';
      case u'r': return u'\r';
      case u'f': return u'\f';
      case u'v': return 0x0B;
      case u'x': case u'u': {
        const int digits = c == u'x' ? 2 : 4;
        if (i + digits > src.size()) fail("short hexadecimal escape");
        bool ok = false;
        const int value = src.mid(i, digits).toString().toInt(&ok, 16);
        if (!ok) fail("bad hexadecimal escape");
        i += digits;
        // Returned as a character and not as text, so \x41 can start or end a range and is folded
        // just like a typed "A".
        return value;
      }
      default:
        // Refused because PatternUnion renumbers the groups, which would make a back-reference
        // point at the wrong one.
        if (c >= u'1' && c <= u'9') fail("back-reference");
        // PCRE gives further letters meanings of its own, such as \A or \K, so an unlisted one
        // must not slip through.
        if (isLower(c) || isUpper(c)) fail("unknown letter escape");
        return c;  // an identity escape such as \( or \-
    }
  }

  // Reads a whole class into ranges first and writes it afterwards, because folding has to see the
  // complete ranges. On return i is after the closing bracket.
  void classBody() {
    // At the "[" of a class.
    ++i;
    QString body;
    bool negated = false;
    if (i < src.size() && src[i] == u'^') {
      negated = true;
      ++i;
    }
    // ECMAScript allows an empty class, but PCRE would take this bracket as the first member and
    // read on. "[^]" is refused here too.
    if (i < src.size() && src[i] == u']') fail("empty class");
    // An inclusive range; a single character has lo equal to hi.
    struct Item { int lo; int hi; };
    std::vector<Item> items;
    // Shorthands are finished PCRE text and hold both cases already, so they bypass the ranges and
    // the folding.
    QString shorthand;
    while (true) {
      if (i >= src.size()) fail("open class");
      if (src[i] == u']') {
        ++i;
        break;
      }
      int lo;
      if (src[i] == u'\\') {
        QString text;
        lo = escape(text, true);
        if (lo < 0) {
          shorthand += text;
          continue;
        }
      } else {
        lo = src[i].unicode();
        ++i;
      }
      int hi = lo;
      // A dash makes a range only when a member follows. In "[\s_-]" it comes last, so the next
      // round reads it as a member of its own.
      if (i + 1 < src.size() && src[i] == u'-' && src[i + 1] != u']') {
        ++i;
        if (src[i] == u'\\') {
          QString text;
          hi = escape(text, true);
          if (hi < 0) fail("class shorthand as a range end");
        } else {
          hi = src[i].unicode();
          ++i;
        }
        if (hi < lo) fail("reversed range");
      }
      items.push_back({lo, hi});
    }
    // Adds the other case of whatever part of each range is made of letters: 0-9 adds nothing, a-f
    // adds A-F, and X-c adds both A-C and x-z. In a negated class this excludes both cases.
    if (fold) {
      // The count is taken before the list grows, so the added ranges are not folded back again.
      const std::size_t n = items.size();
      for (std::size_t k = 0; k < n; ++k) {
        for (const auto& [from, to] : {std::pair{int(u'a'), int(u'z')}, std::pair{int(u'A'), int(u'Z')}}) {
          const int lo = std::max(items[k].lo, from);
          const int hi = std::min(items[k].hi, to);
          if (lo <= hi) items.push_back({otherCase(char16_t(lo)), otherCase(char16_t(hi))});
        }
      }
    }
    for (const Item& item : items) {
      body += literal(char16_t(item.lo));
      // This is the one bare dash in the output; literal escapes a dash that is a member, so PCRE
      // cannot mistake it for a range.
      if (item.hi != item.lo) body += u'-' + literal(char16_t(item.hi));
    }
    out += (negated ? QStringLiteral("[^") : QStringLiteral("[")) + body + shorthand + u']';
  }

  // Dispatches on the character at i. No branch adds a capturing group, so group numbers in the
  // result equal those in the source.
  void run() {
    while (i < src.size()) {
      const char16_t c = src[i].unicode();
      if (c == u'[') {
        classBody();
      } else if (c == u'\\') {
        QString text;
        const int ch = escape(text, false);
        if (ch < 0) {
          out += text;
        } else if (fold && (isLower(char16_t(ch)) || isUpper(char16_t(ch)))) {
          out += u'[' + literal(char16_t(ch)) + literal(otherCase(char16_t(ch))) + u']';
        } else {
          out += literal(char16_t(ch));
        }
      } else if (c == u'.') {
        out += QString::fromUtf16(kEcmaDot);
        ++i;
      } else if (c == u'$') {
        // PCRE's "$" also matches before a final newline; ECMAScript's, without the multiline
        // flag, matches only at the very end, as \z does. "^" agrees in both and is copied below.
        out += QStringLiteral("\\z");
        ++i;
      } else if (c == u'(' && i + 1 < src.size() && src[i + 1] == u'?') {
        // Group syntax: (?: (?= (?! (?<= (?<! pass through; named groups are not used.
        if (i + 2 < src.size() && (src[i + 2] == u':' || src[i + 2] == u'=' || src[i + 2] == u'!')) {
          out += src.mid(i, 3);
          i += 3;
        } else if (i + 3 < src.size() && src[i + 2] == u'<' && (src[i + 3] == u'=' || src[i + 3] == u'!')) {
          out += src.mid(i, 4);
          i += 4;
        } else {
          // Inline options such as "(?i)" and named groups end here. A plain "(" is copied by the
          // last branch and stays capturing.
          fail("unsupported group");
        }
      } else if (fold && (isLower(c) || isUpper(c))) {
        // A class is a single atom, so a quantifier after it still applies: "s+" becomes "[sS]+".
        // Unlike PCRE's caseless mode, this does not pair "s" with U+017F.
        out += u'[' + QString(QChar(c)) + QChar(otherCase(c)) + u']';
        ++i;
      } else if (c >= 0x80) {
        out += literal(c);
        ++i;
      } else {
        // Digits, quantifiers, "|", "^", brackets of groups and, without folding, letters mean the
        // same in both dialects.
        out += QChar(c);
        ++i;
      }
    }
  }
};

using P = LibraryPattern;

// The texts, byte for byte as the rules define them.
constexpr std::array<LibraryPatternText, std::size_t(P::count)> kPatterns{{
    {P::sampleTitle, "sampleTitle",
     uR"re((?:^|[\s_\-:·•(\[])(?:acc?app?ellas?|dj\s*tools?|remix\s*tools?|vocal\s*tools?|scratches|scratch(?:\s+(?:tool|sample|loop|cuts?))?|beatless|bonus\s+beats?|one[\s_-]?shots?|top[\s_-]?loops?|drum[\s_-]?loops?|bass[\s_-]?loops?|synth[\s_-]?loops?|perc(?:ussion)?[\s_-]?loops?|hat[\s_-]?loops?|fx[\s_-]?loops?|house\s+beat\b|kickdrums?|skits?|crashes|impacts?|risers?|uplifters?|downlifters?|upshifters?|downshifters?|sweeps?|whooshes?|stingers?|sub[\s_-]?drops?|braams?|foley|click[\s_-]?tracks?|metronomes?|airhorns?|sirens?|vox[\s_-]?chops?|vocal[\s_-]?chops?|fx\s+\d+\b)(?:$|[\s_\-:·•)\],.])|\(\s*top\s+loop\b|\(\s*house\s+beat\b|\(\s*skit\s*\)|\(\s*fx\s+\d+\b|^skit\s+|^reverse(?:\.[a-z0-9]+)?$)re",
     true},
    {P::standaloneFxStem, "standaloneFxStem",
     uR"re(^(?:\d{1,2}[\s._-]+)?(?:crash(?:es)?|impacts?|risers?|uplifters?|downlifters?|upshifters?|downshifters?|sweeps?|whooshes?|stingers?|reverse|sub[\s_-]?drops?|braams?|foley|vocals?|vox|drums?|bass|bassline|other|piano|guitar|keys|strings|synths?|brass|horns?|perc(?:ussion)?|stems?|fx|sfx|samples?|loops?|kick(?:s|drums?)?|snares?|claps?|hats?|hi-?hats?|toppers?|subs?)$)re",
     true},
    {P::beatsMixTitle, "beatsMixTitle", uR"re(\(\s*beats?\s+mix\s*\))re", true},
    {P::categoryVocal, "categoryVocal", uR"re(\b(acc?app?ellas?|vocals?|vocal\s*tools?|vox|skits?)\b)re", false},
    {P::categoryVocalTools, "categoryVocalTools", uR"re(\b(acc?app?ellas?|vocal\s*tools?|vocal\s*one\s*shots?)\b)re", false},
    {P::categoryFx, "categoryFx",
     uR"re(\b(fx|sfx|fx_parts|modern\s+effects|mainroom\s+fx|scratches|scratch|one[\s_-]?shots?|crashes|crash|impacts?|risers?|uplifters?|downlifters?|upshifters?|downshifters?|sweeps?|whooshes?|stingers?|reverse|sub[\s_-]?drops?|braams?|foley|airhorns?|sirens?|atmospheres?|dj\s*tools?)\b)re",
     false},
    {P::categoryTopPerc, "categoryTopPerc",
     uR"re(\b(toppers?|top[\s_-]?loops?|perc(?:ussion)?[\s_-]?loops?|/percussion/|/toppers/|hat[\s_-]?loops?|hi-?hats?|shakers?|congas?|bongos?)\b)re",
     false},
    {P::categoryBassSynth, "categoryBassSynth",
     uR"re(\b(bass[\s_-]?loops?|synth[\s_-]?loops?|/subs/|bass\s+hits?|musical\s+loops?|melod(?:y|ic)\s+loops?|chords?|pads?|arps?|stabs?)\b)re",
     false},
    {P::categoryKickBeats, "categoryKickBeats",
     uR"re(\b(kickdrums?|kicks?|drum[\s_-]?loops?|beats?\s+mix|house\s+beat|beats?\s*&\s*drum|drum\s*hits?|drum\s*kits?)\b)re",
     false},
    {P::id3GenreNumber, "id3GenreNumber", uR"re(^\((\d{1,3})\)(.*)$)re", false},
    {P::allDigits, "allDigits", uR"re(^\d+$)re", false},
    {P::popWord, "popWord", uR"re(\bpop\b)re", false},
    {P::houseWord, "houseWord", uR"re(\bhouse\b)re", false},
    {P::namedStemDir, "namedStemDir", uR"re((?:^|[\s_\-:·•(\[])stems?(?:$|[\s_\-:·•)\]]))re", true},
    {P::studioRoundOrSeasonDir, "studioRoundOrSeasonDir", uR"re(/(?:round\s*\d+|[^/]*\bseason\s*\d+[^/]*)/)re", true},
    {P::wipDraftFile, "wipDraftFile",
     uR"re((?:\(test\)|\balt\s+take\b|\bdemo\b|\(before\s|\breview\s+clip\b|\bfirst\s+cut\b|\bfirst\s+full\s+draft\b|\bversion\s+[12]\b|\bwrong\s+tuning\b|\bdraft\b|\bguide\s+vocal\b|\bclick_|\bnot\s+for\s+release\b|^deck\s+[ab]\b|^sampler\b|^edit(?:_[a-z])?\.[a-z0-9]+$|_plain_[a-z]\b|\bbig\d+_[a-z]_own\b))re",
     true},
    {P::multiSpace, "multiSpace", uR"re(\s+)re", false},
    {P::versionMark, "versionMark", uR"re(\bv(\d+)([a-z])?\b)re", false},
    {P::ultimateSuffix, "ultimateSuffix", uR"re(\s*\(ultimate\)\s*$)re", false},
    {P::trailingVersionMark, "trailingVersionMark", uR"re(\s+v\d+[a-z]?(?:\s*\([^)]*\))?\s*$)re", false},
    {P::trackNumberDot, "trackNumberDot", uR"re(^(\d{1,2})(?:\s*[\.\)]\s+|\s+(?![-–—]))(.+)$)re", false},
    {P::trackNumberDash, "trackNumberDash", uR"re(^(\d{1,2})\s*[-–—]\s+(.+)$)re", false},
    {P::pureMixLabel, "pureMixLabel",
     uR"re(^(?:original\s+mix|extended\s+mix|club\s+mix|radio\s+edit|dub\s+mix|instrumental(?:\s+mix)?|acc?apella|vip(?:\s+mix)?|clean\s+edit|dirty\s+edit|intro\s+edit|short\s+edit|club\s+edit|main\s+mix|.{1,56}\s+(?:remix|edit|bootleg|rework|vip|flip|mashup|mix))$)re",
     true},
    {P::remixerLabel, "remixerLabel", uR"re(^(.+?)\s+(?:remix|bootleg|rework|flip|edit|vip)$)re", true},
    {P::trailingBracketGroup, "trailingBracketGroup", uR"re(\s*[\(\[]([^\)\]]+)[\)\]]\s*$)re", false},
    {P::versionWord, "versionWord",
     uR"re(\b(mix|remix|edit|vip|dub|bootleg|rework|version|instrumental|acoustic|live|club|extended|original|radio|clean|dirty|intro|outro)\b)re",
     true},
    {P::numberedFolder, "numberedFolder", uR"re(^\d{1,3}[\.\s_-])re", false},
    {P::hexPairName, "hexPairName", uR"re(^[0-9a-f]{2}$)re", false},
    {P::hexDigits, "hexDigits", uR"re(^[0-9a-f]+$)re", false},
    {P::opaqueHexId, "opaqueHexId", uR"re(^(?:[0-9a-f]{12,}|(?=[0-9a-f]{8,}$)(?=.*\d)[0-9a-f]+)$)re", false},
    {P::uuid, "uuid", uR"re(^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$)re", false},
    {P::opaqueNumericOrTimestamp, "opaqueNumericOrTimestamp",
     uR"re(^(?:\d{5,}|\d{4}[-_.]\d{2}[-_.]\d{2}(?:[-_. t]\d{2}[-_.:]?\d{2}(?:[-_.:]?\d{2})?)?|rec(?:ording)?[-_\s]?\d{3,}|aud[-_]\d{4,}|ptt[-_]\d{4,}|memo[-_\s]?\d+)$)re",
     false},
    {P::longOpaqueToken, "longOpaqueToken", uR"re(^(?=[a-z0-9_-]{20,}$)(?=.*\d)(?=.*[a-z])[a-z0-9]+$)re", false},
    {P::shardedHexPath, "shardedHexPath", uR"re(/[0-9a-f]{2}/[0-9a-f]{8,}(?:\.[a-z0-9]{2,5})?$)re", false},
    {P::samplePackCode, "samplePackCode", uR"re(^[a-z]{2,4}_[a-z0-9]+_[a-g]#?m?\d{2,3}$|^[a-z]{2,4}_[a-z0-9_]+_\d{2,3}bpm$)re", false},
    {P::spokenWordOrNonSong, "spokenWordOrNonSong",
     uR"re((?:^|[\s_\-:·•(\[])(audiobook|audio\s*book|podcast|voice\s*memo|voicemail|vm|narration|narrator|spoken\s*word|lecture|sermon|interview|webinar|keynote|conference\s*call|meeting\s*recording|screen\s*recording|zoom\s*recording|dictation|transcript|commentary|read[\s-]?along)(?:$|[\s_\-:·•)\]])|^option\s+\d+\s*[-–—]|president'?s\s+club\b|^(?:intro\s+)?story\s*\d+\b|\bstory\s*\d+\s*[:\-–—]|\b(?:chapter|ch\.?|episode|lesson|unit|module)\s*\d+\b|^ep\.?\s*\d+\b|^part\s*\d+\s*[:\-–—]|^u\d{1,2}\s+.+\s+r\d{1,3}$|(?:^|[\s\-–—(\[])(?:rough\s*cut|rough\s*mix|voice\s*over|voiceover|vo\s+take\s*\d*|draft\s*\d{1,3}|rev\s*\d{1,3}|r0\d)(?:$|[\s\-–—)\]])|(?:^take\s*\d{1,3}\b|[\(\[\-–—]\s*take\s*\d{1,3}\s*[\)\]]?$))re",
     false},
    {P::spokenArtist, "spokenArtist", uR"re(\b(audiobook|podcast|voice\s*memo|narrator|spoken\s*word)\b)re", false},
    {P::bareStemWord, "bareStemWord",
     uR"re(^(?:\d{1,2}[\s._-]+)?(vocals?|vox|drums?|bass|bassline|other|piano|guitar|keys|keyboard|strings|synths?|brass|horns?|woodwinds?|winds|flute|sax|saxophone|trumpet|cello|violin|choir|organ|rhodes|instrumental|inst|acapella|acappella|no[_\s-]?vocals|no[_\s-]?drums|no[_\s-]?bass|perc|percussion|melody|pads?|pad[\s_-]atmos|lead|arp|chords?|stabs?|pluck|atmos|drone|texture|sub|reese|stems?|fx|sfx|samples?|loops?|shaker|tambourine|conga|bongo|tom|rim|ride|crash|cymbal|backing(\s+track)?|click(\s+track)?|metronome|808|hi-?hat|hat|kick|snare|clap|riser|sweep|impact|stinger)$)re",
     false},
    {P::layerOrSketch, "layerOrSketch",
     uR"re(^[mdvbsp]\d{2}[\s._-]+(stab|kick|snare|hat|hihat|clap|roll|build|loop|pad|bass|sub|lead|arp|vox|vocal|perc|fx|riser|drop|hit|chord|synth|brass|strings|piano|guitar|organ|flute|bell|pluck|noise|atmos|drone|fill|tom|rim|crash|ride|shaker)\b|^v\d+[a-z]?[\s._-]+\d{1,2}[\s._-]+(brass|synth|drums?|bass|vocals?|piano|guitar|strings|keys|perc|other)\b|\bguide\s+vocal(?:\s+only)?\b|\bremake\s+v\d+\b|^(?:intro|outro)[\s._-]+s\d+(?:v\d+)?$)re",
     false},
    {P::isolatedStem, "isolatedStem",
     uR"re(((?:^|[._\-\s])0?\.(vocals|drums|bass|other|piano|guitar|keys|strings|synth|instrumental|acappella|acapella|no_vocals|stem)(?:[._\-\s]|$))|(^(piano|drums|drum|bass|vocals|vocal|vox|other|guitar|keys|synths?|strings|perc|percussion|instrumental|inst|acapella|acappella|no[_\s-]?vocals|stems?|fx|sfx|loop|sample)\s*[-–—:·•|/_]\s*)|(^(synths?|vocals|acapella|acappella|instrumental|no[_\s-]?vocals|drum[_\s-]loop|top[_\s-]loop|perc[_\s-]loop|vox[_\s-]chop|vocal[_\s-]chop)\s+)|([_\-\s](vocals|drums|bass|other|piano|guitar|stem)[_\-\s]+[0-9a-f]{6,})|([(\[\-–—_·•|]\s*(vocals|drums|bass|other|no[_\s-]?vocals|acapella|acappella|stem\s*\d*)\s*[)\]]?$))re",
     false},
    {P::fxOrSample, "fxOrSample",
     uR"re((^|[_\-\s.])(fx|sfx|impact|riser|uplifter|downlifter|sweep|whoosh|airhorn|siren|stinger|jingle|oneshot|one_shot|one-shot|foley|drum_loop|top_loop|perc_loop|vox_chop|vocal_chop|sub_drop|boom_fx|scratch_sample)([_\-\s.]|\d|$)|^(fx|sfx|intro|outro)\s+(impact|s\d+|drop|hit|riser|sweep|loop|stab|horn|fx)\b|^(intro|outro)\s+s\d+\b)re",
     false},
    {P::stemArtistPrefix, "stemArtistPrefix", uR"re(^(?:stems|conformed|aligned)_)re", false},
    {P::versionArtist, "versionArtist", uR"re(^v\d{2,4}[a-z]?$)re", false},
    {P::keyDashSharp, "keyDashSharp", uR"re(\s*-\s*sharp)re", true},
    {P::keySpaceSharp, "keySpaceSharp", uR"re(\s+sharp)re", true},
    {P::keyDashFlat, "keyDashFlat", uR"re(\s*-\s*flat)re", true},
    {P::keySpaceFlat, "keySpaceFlat", uR"re(\s+flat)re", true},
    {P::camelotCode, "camelotCode", uR"re(^~?0?(\d{1,2})\s*([AB])$)re", false},
    {P::openKeyCode, "openKeyCode", uR"re(^0?(\d{1,2})\s*([DM])$)re", false},
    {P::camelotSortCode, "camelotSortCode", uR"re(^0?(\d{1,2})\s*([AB])$)re", true},
}};

// The translated table, built in one go: a single bad row throws, and then no pattern is
// available.
struct Compiled {
  std::vector<QRegularExpression> patterns;
  Compiled() {
    patterns.reserve(kPatterns.size());
    for (std::size_t k = 0; k < kPatterns.size(); ++k) {
      // libraryPattern uses the id as an index, so a row out of place would silently answer for
      // another pattern.
      if (std::size_t(kPatterns[k].id) != k) throw std::logic_error("pattern table out of order");
      QRegularExpression re = compileEcmaPattern(QStringView(kPatterns[k].source), kPatterns[k].caseInsensitive);
      // QRegularExpression does not throw on a bad pattern; it becomes invalid and simply never
      // matches, so the test has to be made here.
      if (!re.isValid()) throw std::logic_error(std::string("pattern does not compile: ") + kPatterns[k].name);
      // Does the compilation now instead of during the first matches.
      re.optimize();
      patterns.push_back(std::move(re));
    }
  }
};

}  // namespace

// Example with folding: "a.$" becomes "[aA]", the dot class and "\z". Unsupported syntax throws
// std::invalid_argument, but the PCRE result is not checked, so the caller has to ask isValid.
QRegularExpression compileEcmaPattern(QStringView source, bool caseInsensitive) {
  Parser parser{source, caseInsensitive};
  parser.run();
  return QRegularExpression(parser.out);
}

// The source texts before translation, viewed in a constant table that lives as long as the
// program.
std::span<const LibraryPatternText> libraryPatternTexts() { return kPatterns; }

const QRegularExpression& libraryPattern(LibraryPattern id) {
  // Built on the first call, and by one thread only if several arrive together. If the constructor
  // throws, the next call tries again.
  static const Compiled compiled;
  // An id outside the table, such as LibraryPattern::count, throws std::out_of_range. The
  // reference stays valid until the program ends.
  return compiled.patterns.at(std::size_t(id));
}

// Searches anywhere in the text unless the pattern has anchors. houseWord finds "deep house" but
// not "warehouse", and as its row is case-sensitive, "Deep House" needs lowering by the caller
// first.
bool patternMatches(LibraryPattern id, const QString& text) { return libraryPattern(id).match(text).hasMatch(); }

// Because folding is part of each text, case-sensitive and case-insensitive patterns can share one
// expression. The list needs at least one id, since an empty expression matches every text.
PatternUnion::PatternUnion(std::initializer_list<LibraryPattern> ids) {
  // Each translated pattern folds its own letters and has no back-references, so the alternatives
  // keep their meaning side by side; the groups are numbered anew, which a yes-or-no test ignores.
  QString source;
  for (const LibraryPattern id : ids) {
    if (!source.isEmpty()) source += u'|';
    // pattern() returns the PCRE text, not the table's source.
    source += QStringLiteral("(?:") + libraryPattern(id).pattern() + u')';
  }
  // Built directly, without compileEcmaPattern, whose parser would reject the \z that a translated
  // "$" has become.
  re_ = QRegularExpression(source);
  if (!re_.isValid()) throw std::logic_error("pattern union does not compile");
  re_.optimize();
}

}  // namespace kavrel::app
