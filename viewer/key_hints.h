#pragma once
// Tooltips that name the keys of a control: its Alt mnemonic (the letter
// after '&' in its text) and any keys of its own.
#include <QString>

class QAbstractButton;
class QTabWidget;

namespace varlo::viewer {

// "what (Alt+X)" for a control labelled `label`; `moreKeys` is added after
// the mnemonic ("what (Alt+1; 1 on the picture)").
QString keyHint(const QString& what, const QString& label, const QString& moreKeys = {});
// Sets the button's tooltip from its text.
void setKeyHint(QAbstractButton* button, const QString& what, const QString& moreKeys = {});
// Sets the tooltip of the tab at `index` from its text.
void setTabKeyHint(QTabWidget* tabs, int index, const QString& what);

}  // namespace varlo::viewer
