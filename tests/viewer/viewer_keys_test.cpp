// varlo-view's keys, under the offscreen platform and without boards: every
// button, tab, label, group, action and menu of the window is walked; no two
// share an Alt key, each Alt key presses its control, each control's tooltip
// names its keys, and docs/varlo-view.md names them all, the picture's own
// keys too.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>

#include <stdlib.h>

#include <map>
#include <vector>

#include "viewer/frame_view.h"
#include "viewer/viewer_window.h"

namespace varlo::viewer {

namespace {

FilePickers noPickers() {
  FilePickers pickers;
  pickers.stepDirectory = [](QWidget*, const QString&) { return QString(); };
  pickers.snapshot = [](QWidget*) { return QString(); };
  return pickers;
}

// One key of a control: where it is, the key, and the tooltip that should name it.
struct ControlKey {
  QString control;
  QKeySequence key;
  QString toolTip;
};

QString describe(const QObject* object, const QString& text) {
  return QStringLiteral("%1 \"%2\" (%3)").arg(QLatin1String(object->metaObject()->className()), text,
                                             object->objectName());
}

// The Alt keys of the window's own controls (menus are separate windows,
// their keys count only while they are open).
std::vector<ControlKey> windowKeys(QWidget& window) {
  std::vector<ControlKey> keys;
  const auto add = [&keys](const QObject* object, const QString& text, const QKeySequence& key, const QString& tip) {
    if (!key.isEmpty()) keys.push_back({describe(object, text), key, tip});
  };
  for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    if (qobject_cast<QTabBar*>(button->parentWidget())) continue;  // the tab bar's scroll arrows
    add(button, button->text(), QKeySequence::mnemonic(button->text()), button->toolTip());
    add(button, button->text(), button->shortcut(), button->toolTip());
  }
  for (QTabBar* tabs : window.findChildren<QTabBar*>())
    for (int i = 0; i < tabs->count(); ++i)
      add(tabs, tabs->tabText(i), QKeySequence::mnemonic(tabs->tabText(i)), tabs->tabToolTip(i));
  for (QLabel* label : window.findChildren<QLabel*>())
    if (label->buddy()) add(label, label->text(), QKeySequence::mnemonic(label->text()), label->toolTip());
  for (QGroupBox* group : window.findChildren<QGroupBox*>())
    add(group, group->title(), QKeySequence::mnemonic(group->title()), group->toolTip());
  for (QAction* action : window.findChildren<QAction*>()) {
    if (qobject_cast<QMenu*>(action->parent())) continue;
    for (const QKeySequence& key : action->shortcuts()) add(action, action->text(), key, action->toolTip());
  }
  return keys;
}

QString keyText(const QKeySequence& key) { return key.toString(QKeySequence::NativeText); }

// Whether `text` names `name` as a key of its own (not inside "1:1" or "Alt+1").
bool namesKey(const QString& text, const QString& name) {
  return text.contains(QRegularExpression(QStringLiteral("(^|[\\s(;,])%1([\\s);,.]|$)")
                                              .arg(QRegularExpression::escape(name))));
}

}  // namespace

class ViewerKeysTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(folder_.isValid());
    QVERIFY(QDir().mkdir(folder_.filePath(QStringLiteral("run"))));
    QFile::setPermissions(folder_.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // No boards, no recent step directories of the user.
    ::setenv("XDG_RUNTIME_DIR", folder_.filePath(QStringLiteral("run")).toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", folder_.filePath(QStringLiteral("config")).toLocal8Bit().constData(), 1);
    QStandardPaths::setTestModeEnabled(true);
    QFile doc(QStringLiteral(VIEWER_DOC));
    QVERIFY2(doc.open(QIODevice::ReadOnly), qPrintable(doc.fileName()));
    doc_ = QString::fromUtf8(doc.readAll());
  }

  // One control per Alt key in the window; each control's tooltip and the
  // guide name its keys.
  void everyKeyOnceAndNamed() {
    ViewerWindow window(noPickers());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const std::vector<ControlKey> keys = windowKeys(window);
    QVERIFY(keys.size() >= 10);  // the panels' buttons and tabs were found
    std::map<QString, QStringList> controlsOfKey;
    for (const ControlKey& key : keys) {
      const QString name = keyText(key.key);
      if (!controlsOfKey[name].contains(key.control)) controlsOfKey[name] << key.control;
      QVERIFY2(key.toolTip.contains(name),
               qPrintable(QStringLiteral("%1: tooltip \"%2\" does not name %3").arg(key.control, key.toolTip, name)));
      QVERIFY2(doc_.contains(name), qPrintable(QStringLiteral("docs/varlo-view.md does not name %1 (%2)")
                                                   .arg(name, key.control)));
    }
    for (const auto& [name, controls] : controlsOfKey)
      QVERIFY2(controls.size() == 1, qPrintable(QStringLiteral("%1 is the key of %2").arg(name, controls.join(", "))));

    // Within each menu, one action per Alt key.
    for (QMenu* menu : window.findChildren<QMenu*>()) {
      std::map<QString, QString> actionOfKey;
      for (QAction* action : menu->actions()) {
        const QKeySequence key = QKeySequence::mnemonic(action->text());
        if (key.isEmpty()) continue;
        const auto [other, added] = actionOfKey.emplace(keyText(key), action->text());
        QVERIFY2(added, qPrintable(QStringLiteral("menu: %1 is the key of \"%2\" and \"%3\"")
                                       .arg(keyText(key), other->second, action->text())));
      }
    }

    // The picture's own keys: in its tooltip and the guide.
    auto* view = window.findChild<FrameView*>();
    QVERIFY(view);
    for (const FrameView::Key& key : FrameView::keys()) {
      const QString name = QString::fromLatin1(key.name);
      QVERIFY2(namesKey(view->toolTip(), name), qPrintable(QStringLiteral("the picture's tooltip misses %1").arg(name)));
      QVERIFY2(doc_.contains(QStringLiteral("`%1`").arg(name)),
               qPrintable(QStringLiteral("docs/varlo-view.md does not name the picture's key `%1`").arg(name)));
    }
  }

  // Each Alt key presses its button (enabled for the test: most need a
  // board), also while the picture has the focus for its own keys.
  void altKeysPressTheirButtons_data() {
    QTest::addColumn<bool>("pictureFocused");
    QTest::newRow("window") << false;
    QTest::newRow("picture focused") << true;
  }
  void altKeysPressTheirButtons() {
    QFETCH(bool, pictureFocused);
    ViewerWindow window(noPickers());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* view = window.findChild<FrameView*>();
    QVERIFY(view);
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
      const QKeySequence key = QKeySequence::mnemonic(button->text());
      if (key.isEmpty()) continue;
      button->setEnabled(true);
      QApplication::setActiveWindow(&window);  // a button's action may have moved the focus
      if (pictureFocused) {
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
      }
      QSignalSpy clicked(button, &QAbstractButton::clicked);
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, key[0].key(),
                      key[0].keyboardModifiers());
      QTRY_VERIFY2(clicked.count() == 1, qPrintable(QStringLiteral("%1 did not press %2")
                                                        .arg(keyText(key), describe(button, button->text()))));
    }
    // And the tabs.
    auto* tabs = window.findChild<QTabBar*>();
    QVERIFY(tabs && tabs->count() == 2);
    for (int i : {1, 0}) {
      const QKeySequence key = QKeySequence::mnemonic(tabs->tabText(i));
      QTest::keyClick(&window, key[0].key(), key[0].keyboardModifiers());
      QTRY_COMPARE(tabs->currentIndex(), i);
    }
  }

  // The picture's keys do what their table says, and only without Alt or Ctrl.
  void pictureKeys() {
    FrameView view;
    view.resize(200, 150);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QImage image(200, 150, QImage::Format_RGB888);
    image.fill(Qt::red);
    view.setFrame(image, QSize(400, 300));
    for (const FrameView::Key& key : FrameView::keys()) {
      view.setScale(1.0);
      QTest::keyClick(&view, key.key);
      switch (key.action) {
        case FrameView::KeyAction::ZoomIn: QCOMPARE(view.scale(), 1.25); break;
        case FrameView::KeyAction::ZoomOut: QCOMPARE(view.scale(), 0.8); break;
        case FrameView::KeyAction::Fit: QVERIFY(view.fitted()); break;
        case FrameView::KeyAction::OneToOne:
          view.setFitted();
          QTest::keyClick(&view, key.key);
          QVERIFY(!view.fitted());
          QCOMPARE(view.scale(), 1.0);
          break;
      }
      view.setScale(2.0);
      QTest::keyClick(&view, key.key, Qt::AltModifier);
      QTest::keyClick(&view, key.key, Qt::ControlModifier);
      QCOMPARE(view.scale(), 2.0);
    }
  }

 private:
  QTemporaryDir folder_;
  QString doc_;
};

}  // namespace varlo::viewer

QTEST_MAIN(varlo::viewer::ViewerKeysTest)
#include "viewer_keys_test.moc"
