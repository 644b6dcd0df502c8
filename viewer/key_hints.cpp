/*
 * Builds tooltips that name a control's keys: the Alt mnemonic Qt finds after '&' in its label,
 * then any extra keys.
 */
#include "viewer/key_hints.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QTabWidget>

namespace varlo::viewer {

QString keyHint(const QString& what, const QString& label, const QString& moreKeys) {
  QStringList keys;
  if (const QKeySequence mnemonic = QKeySequence::mnemonic(label); !mnemonic.isEmpty())
    keys << mnemonic.toString(QKeySequence::NativeText);
  if (!moreKeys.isEmpty()) keys << moreKeys;
  // For label "&Fit" and extra "0 on the picture" this gives "what (Alt+F; 0 on the picture)".
  // With neither a mnemonic nor extra keys, only `what` is returned.
  return keys.isEmpty() ? what : QStringLiteral("%1 (%2)").arg(what, keys.join(QStringLiteral("; ")));
}

void setKeyHint(QAbstractButton* button, const QString& what, const QString& moreKeys) {
  button->setToolTip(keyHint(what, button->text(), moreKeys));
}

void setTabKeyHint(QTabWidget* tabs, int index, const QString& what) {
  tabs->setTabToolTip(index, keyHint(what, tabs->tabText(index)));
}

}  // namespace varlo::viewer
