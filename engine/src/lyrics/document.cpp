#include "lyrics/document.h"

#include <cmath>
#include <span>

#include "contracts/json/reader.h"
#include "contracts/json/writer.h"
#include "contracts/text_util.h"

namespace kavrel::engine::lyrics {

namespace json = contracts::json;

namespace {

constexpr std::string_view kTimingRule = "invalid lyrics document schema or timing";
constexpr std::string_view kProvenanceRule = "invalid lyrics provenance";

bool blank(std::string_view text) { return contracts::trim_unicode(text).empty(); }

// Finite and not negative (a negative zero passes).
bool time_ok(double t) { return std::isfinite(t) && t >= 0.0; }

json::Result<std::optional<std::string>> optional_string(json::Value v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = v.to_string();
  if (!s) return contracts::unexpected(std::move(s.error()));
  return std::optional<std::string>{std::move(*s)};
}

json::Result<std::optional<double>> optional_f64(json::Value v) {
  if (v.is_null()) return std::optional<double>{};
  auto d = v.to_f64();
  if (!d) return contracts::unexpected(std::move(d.error()));
  return std::optional<double>{*d};
}

constexpr std::string_view kWordFields[] = {"text", "startS", "endS", "confidence"};
constexpr std::string_view kLineFields[] = {"startS", "endS", "text"};
constexpr std::string_view kDocumentFields[] = {"schema", "contentHash", "provenance",   "language",
                                                "words",  "lines",       "createdAtUnix"};

std::optional<json::Error> read_word(json::Value v, StoredWord& w) {
  const json::Shape shape{kWordFields, "struct StoredWord", 0, true, false, {}, 0};
  return json::read_fields(v, shape,
                           [&](std::size_t field, json::Value f) -> std::optional<json::Error> {
                             switch (field) {
                               case 0:
                                 return json::assign(w.text, f.to_string());
                               case 1:
                                 return json::assign(w.start_s, f.to_f64());
                               case 2:
                                 return json::assign(w.end_s, f.to_f64());
                               default:
                                 return json::assign(w.confidence, f.to_f32());
                             }
                           });
}

std::optional<json::Error> read_line(json::Value v, StoredLine& l) {
  const json::Shape shape{kLineFields, "struct StoredLine", 1u << 1, true, false, {}, 0};
  return json::read_fields(v, shape,
                           [&](std::size_t field, json::Value f) -> std::optional<json::Error> {
                             switch (field) {
                               case 0:
                                 return json::assign(l.start_s, f.to_f64());
                               case 1:
                                 return json::assign(l.end_s, optional_f64(f));
                               default:
                                 return json::assign(l.text, f.to_string());
                             }
                           });
}

}  // namespace

std::string_view kind_name(LyricsKind kind) noexcept {
  return kind == LyricsKind::imported ? "imported" : "transcribed";
}

std::optional<LyricsKind> kind_from_name(std::string_view name) noexcept {
  if (name == "imported") return LyricsKind::imported;
  if (name == "transcribed") return LyricsKind::transcribed;
  return std::nullopt;
}

LyricsResult<Done> check_content_hash(std::string_view hash) {
  bool ok = hash.size() == 64;
  for (const char c : hash) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!ok) return fail(LyricsError::invalid_argument(std::string(kContentHashRule)));
  return Done{};
}

LyricsResult<LyricsKind> LyricsDocument::kind() const {
  if (provenance == "imported:lrc" || provenance == "imported:sylt") return LyricsKind::imported;
  constexpr std::string_view kTranscribed = "transcribed:";
  const std::string_view p = provenance;
  if (p.substr(0, kTranscribed.size()) == kTranscribed) {
    const std::string_view rest = p.substr(kTranscribed.size());
    const auto at = rest.find('@');
    if (at != std::string_view::npos && !blank(rest.substr(0, at)) && !blank(rest.substr(at + 1))) {
      return LyricsKind::transcribed;
    }
  }
  return fail(LyricsError::invalid_argument(std::string(kProvenanceRule)));
}

LyricsResult<LyricsKind> LyricsDocument::validate() const {
  if (auto hash = check_content_hash(content_hash); !hash) return fail(std::move(hash.error()));
  const auto timing = [] { return fail(LyricsError::invalid_argument(std::string(kTimingRule))); };
  if (schema != 1) return timing();
  for (const auto& w : words) {
    if (blank(w.text) || !time_ok(w.start_s) || !time_ok(w.end_s) || w.start_s > w.end_s ||
        !std::isfinite(w.confidence) || w.confidence < 0.0f || w.confidence > 1.0f) {
      return timing();
    }
  }
  for (const auto& l : lines) {
    if (!time_ok(l.start_s)) return timing();
    if (l.end_s && (!time_ok(*l.end_s) || *l.end_s < l.start_s)) return timing();
  }
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i].start_s < words[i - 1].start_s) return timing();
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].start_s < lines[i - 1].start_s) return timing();
  }
  return kind();
}

namespace {

// The members in byte order of their keys, as answers write them.
constexpr std::string_view kSortedWordFields[] = {"confidence", "endS", "startS", "text"};
constexpr std::string_view kSortedLineFields[] = {"endS", "startS", "text"};
constexpr std::string_view kSortedDocumentFields[] = {"contentHash", "createdAtUnix", "language", "lines",
                                                      "provenance",  "schema",        "words"};

void write_optional_f64(json::Writer& out, const std::optional<double>& v) {
  if (v) {
    out.f64(*v);
  } else {
    out.null();
  }
}

void write_word(json::Writer& out, const StoredWord& w, std::span<const std::string_view> order) {
  out.begin_object();
  for (const std::string_view key : order) {
    out.key(key);
    if (key == "text") out.string(w.text);
    else if (key == "startS") out.f64(w.start_s);
    else if (key == "endS") out.f64(w.end_s);
    else out.f32(w.confidence);
  }
  out.end_object();
}

void write_line(json::Writer& out, const StoredLine& l, std::span<const std::string_view> order) {
  out.begin_object();
  for (const std::string_view key : order) {
    out.key(key);
    if (key == "startS") out.f64(l.start_s);
    else if (key == "endS") write_optional_f64(out, l.end_s);
    else out.string(l.text);
  }
  out.end_object();
}

void write_document(json::Writer& out, const LyricsDocument& d, bool sorted) {
  const std::span<const std::string_view> words_order = sorted ? kSortedWordFields : kWordFields;
  const std::span<const std::string_view> lines_order = sorted ? kSortedLineFields : kLineFields;
  out.begin_object();
  for (const std::string_view key : sorted ? std::span<const std::string_view>(kSortedDocumentFields)
                                           : std::span<const std::string_view>(kDocumentFields)) {
    out.key(key);
    if (key == "schema") {
      out.unsigned_integer(d.schema);
    } else if (key == "contentHash") {
      out.string(d.content_hash);
    } else if (key == "provenance") {
      out.string(d.provenance);
    } else if (key == "language") {
      if (d.language) {
        out.string(*d.language);
      } else {
        out.null();
      }
    } else if (key == "words") {
      out.begin_array();
      for (const auto& w : d.words) write_word(out, w, words_order);
      out.end_array();
    } else if (key == "lines") {
      out.begin_array();
      for (const auto& l : d.lines) write_line(out, l, lines_order);
      out.end_array();
    } else {
      out.unsigned_integer(d.created_at_unix);
    }
  }
  out.end_object();
}

}  // namespace

void LyricsDocument::write_json(json::Writer& out) const { write_document(out, *this, false); }

void LyricsDocument::write_sorted_json(json::Writer& out) const { write_document(out, *this, true); }

std::string LyricsDocument::to_json() const {
  json::Writer out;
  write_json(out);
  return out.take();
}

std::optional<LyricsDocument> LyricsDocument::from_json(std::string_view text) {
  auto parsed = json::read(text, [](json::Value root) -> json::Result<LyricsDocument> {
    LyricsDocument d;
    const json::Shape shape{kDocumentFields, "struct LyricsDocument", 1u << 3, true, false, {}, 0};
    auto failure = json::read_fields(
        root, shape, [&](std::size_t field, json::Value f) -> std::optional<json::Error> {
          switch (field) {
            case 0:
              return json::assign(d.schema, f.to_u32());
            case 1:
              return json::assign(d.content_hash, f.to_string());
            case 2:
              return json::assign(d.provenance, f.to_string());
            case 3:
              return json::assign(d.language, optional_string(f));
            case 4:
              return json::read_elements(
                  f, [&](std::size_t, json::Value e) -> std::optional<json::Error> {
                    d.words.emplace_back();
                    return read_word(e, d.words.back());
                  });
            case 5:
              return json::read_elements(
                  f, [&](std::size_t, json::Value e) -> std::optional<json::Error> {
                    d.lines.emplace_back();
                    return read_line(e, d.lines.back());
                  });
            default:
              return json::assign(d.created_at_unix, f.to_u64());
          }
        });
    if (failure) return contracts::unexpected(std::move(*failure));
    return d;
  });
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace kavrel::engine::lyrics
