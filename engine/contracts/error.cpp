/*
 * Turns a ContractError into its one line of English. display appends to the caller's string by
 * visiting the variant, with one lambda for each alternative, and to_string runs it on an empty
 * string. Values and names taken from the error go through quoted, while free-text reasons are
 * appended bare at the end.
 */
#include "contracts/error.h"

#include "contracts/overloaded.h"

namespace kavrel::contracts {

namespace {

// Copies the text as it is between backticks, so an empty value still shows up as a visible pair.
void quoted(std::string& out, std::string_view text) {
  out += '`';
  out += text;
  out += '`';
}

}  // namespace

void ContractError::display(std::string& out) const {
  // The lambdas take concrete types, so a new alternative in Variant needs its own lambda here
  // before the visit compiles.
  std::visit(Overloaded{
                 [&](const Json& e) {
                   out += "JSON serialization/deserialization failed: ";
                   out += e.message;
                 },
                 [&](const EmptyRequiredField& e) {
                   out += "required string field ";
                   quoted(out, e.field);
                   out += " must not be empty";
                 },
                 [&](const InvalidHexColor& e) {
                   out += "invalid hex color ";
                   quoted(out, e.value);
                   out += " in field ";
                   quoted(out, e.field);
                   out += " (expected #RRGGBB or #RRGGBBAA)";
                 },
                 [&](const DisallowedBrandToken& e) {
                   // Names the field alone, because this alternative holds no copy of the text
                   // that was found.
                   out += "disallowed brand or persona token detected in field ";
                   quoted(out, e.field);
                 },
                 [&](const DisallowedFontFamily& e) {
                   out += "disallowed font family ";
                   quoted(out, e.value);
                   out += " in field ";
                   quoted(out, e.field);
                 },
                 [&](const InvalidCamelotKey& e) {
                   out += "invalid Camelot key ";
                   quoted(out, e.key);
                   out += " (expected 01A..12A or 01B..12B)";
                 },
                 [&](const InsufficientContrast& e) {
                   quoted(out, e.token);
                   out += " in theme ";
                   quoted(out, e.theme);
                   out += " reaches ";
                   // Both numbers are whole hundredths and are printed undivided: reached 312 and
                   // required 450 read "312/100 contrast, needs 450/100".
                   out += std::to_string(e.reached);
                   out += "/100 contrast, needs ";
                   out += std::to_string(e.required);
                   out += "/100";
                 },
                 [&](const DisallowedNeonColour& e) {
                   out += "neon cyan, purple or magenta colour ";
                   quoted(out, e.value);
                   out += " in field ";
                   quoted(out, e.field);
                 },
                 [&](const InvalidNumber& e) {
                   out += "invalid numerical value for ";
                   quoted(out, e.field);
                   out += ": ";
                   out += e.reason;
                 },
                 [&](const InvalidKwvfHeader& e) {
                   out += "invalid KWVF binary header: ";
                   out += e.reason;
                 },
                 [&](const InvalidRecordingPath& e) {
                   // For "rel/x.wav" the line reads: invalid recording output path `rel/x.wav`:
                   // the path must be absolute.
                   out += "invalid recording output path ";
                   quoted(out, e.path);
                   out += ": ";
                   out += e.reason;
                 },
             },
             value);
}

std::string ContractError::to_string() const {
  std::string s;
  display(s);
  return s;
}

}  // namespace kavrel::contracts
