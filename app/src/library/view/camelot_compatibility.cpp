#include "library/view/camelot_compatibility.h"

#include <cstdlib>

#include "library/key_tags.h"

namespace kavrel::app {

namespace {

// The number before the last character, or false when the key is too short or that part is no
// integer.
bool wheelNumber(const QString& key, int& number) {
  if (key.size() < 2) return false;
  bool ok = false;
  number = key.left(key.size() - 1).toInt(&ok);
  return ok;
}

}  // namespace

bool areCamelotCompatible(const QString& a, const QString& b) {
  int na = 0;
  int nb = 0;
  if (!wheelNumber(a, na) || !wheelNumber(b, nb)) return false;
  if (na == nb) return true;
  if (a.back() != b.back()) return false;
  const int distance = std::abs(na - nb);
  return distance == 1 || distance == 11;
}

bool areCamelotCompatibleFast(const QString& a, const QString& b) {
  if (a.isEmpty() || b.isEmpty()) return true;
  const int oa = camelotSortOrder(a);
  const int ob = camelotSortOrder(b);
  if (oa >= 900 || ob >= 900) return true;
  const int na = (oa - 1) / 2;
  const int nb = (ob - 1) / 2;
  if (na == nb) return true;
  if ((oa % 2) != (ob % 2)) return false;
  const int distance = std::abs(na - nb);
  return distance == 1 || distance == 11;
}

}  // namespace kavrel::app
