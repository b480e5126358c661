#pragma once
// Menu entries take a single "&" as the mark of a shortcut letter: it would vanish and underline
// the letter after it ("Suggestions & Manager" would read "Suggestions_Manager"). Every text a
// menu shows goes in through menuText, so it reads as written; shownMenuText gives back what an
// entry reads on screen.

#include <QAction>
#include <QString>

namespace kavrel::design {

// `text` as a menu entry's text that shows every character of it.
inline QString menuText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// What the entry `action` reads on screen: "&&" shows as "&", a single "&" marks the next letter.
inline QString shownMenuText(const QAction* action) {
  const QString raw = action->text();
  QString out;
  out.reserve(raw.size());
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] == QLatin1Char('&')) {
      if (i + 1 < raw.size() && raw[i + 1] == QLatin1Char('&')) {
        out += QLatin1Char('&');
        ++i;
      }
      continue;
    }
    out += raw[i];
  }
  return out;
}

}  // namespace kavrel::design
