// varlo-view's window against a varlo-boardsim process, under the offscreen
// platform: boards coming and going, loading and running steps, the live
// view, registers, and the start-up of a test station. Waits are generous
// (QTRY_, QSignalSpy); nothing is timed.
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <stdlib.h>

#include <memory>
#include <optional>

#include "VarloH6W2DllWinXP.h"
#include "pictures/picture_stats.h"
#include "pictures/raw_picture.h"
#include "sim/test_pattern.h"
#include "viewer/register_panel.h"
#include "viewer/viewer_options.h"
#include "viewer/viewer_window.h"

namespace varlo::viewer {

namespace {

constexpr int kWait = 30000;  // ms; a limit against hangs, not a speed check

// A varlo-boardsim process with --control, its boards in the test's board folder.
class BoardSim {
 public:
  explicit BoardSim(const QStringList& boards) {
    process_.setProgram(QStringLiteral(BOARDSIM_PROGRAM));
    process_.setArguments(QStringList{QStringLiteral("--control")} + boards);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start();
    ok_ = process_.waitForStarted(kWait) && waitForLine("ready");
  }
  ~BoardSim() {
    process_.terminate();
    if (!process_.waitForFinished(kWait)) process_.kill(), process_.waitForFinished(kWait);
  }
  bool ok() const { return ok_; }
  // Sends a control command and waits for its answer line.
  bool command(const QByteArray& line) {
    process_.write(line + '\n');
    return waitForLine("ok");
  }

 private:
  bool waitForLine(const char* start) {
    for (;;) {
      while (process_.canReadLine())
        if (process_.readLine().startsWith(start)) return true;
      if (!process_.waitForReadyRead(kWait)) return false;
    }
  }
  QProcess process_;
  bool ok_ = false;
};

FilePickers noPickers() {
  FilePickers pickers;
  pickers.stepDirectory = [](QWidget*, const QString&) { return QString(); };
  pickers.snapshot = [](QWidget*) { return QString(); };
  return pickers;
}

QTreeWidgetItem* findRow(QTreeWidget* list, const QString& text) {
  const auto found = list->findItems(text, Qt::MatchExactly, 0);
  return found.isEmpty() ? nullptr : found.first();
}

const QString exampleSteps = QStringLiteral(EXAMPLE_STEPS);

// Writes a step directory of `steps` step files of `writes` register writes
// each, then `reserved` reserved steps; returns the directory file.
QString writeStepDirectory(const QString& folder, int steps, int writes, int reserved = 0) {
  QDir().mkpath(folder);
  QFile directory(folder + QStringLiteral("/steps.cfg"));
  if (!directory.open(QIODevice::WriteOnly)) return {};
  directory.write("[Varlo test steps Configure]\n");
  for (int step = 0; step < steps; ++step) {
    const QString name = QStringLiteral("s%1.txt").arg(step, 4, 10, QLatin1Char('0'));
    directory.write(name.toUtf8() + '\n');
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly)) return {};
    QByteArray text = QStringLiteral("[SETTING]\n$ALIAS = Step %1\nI2C_ADDR = 0x36\n[CONTROL]\n").arg(step).toUtf8();
    for (int w = 0; w < writes; ++w)
      text += QStringLiteral("I2C_W : 3, 0x30, 0x%1, 0x%2\n").arg(w % 256, 2, 16, QLatin1Char('0')).arg(step % 256, 2, 16, QLatin1Char('0')).toUtf8();
    file.write(text);
  }
  for (int i = 0; i < reserved; ++i) directory.write("-reserved test step\n");
  return directory.fileName();
}

// Writes a step directory of one streaming step per FORMAT of `formats`,
// each of `width` x `height`, named "FORMAT N"; returns the directory file.
QString writeFormatSteps(const QString& folder, const QList<int>& formats, int width, int height) {
  QDir().mkpath(folder);
  QFile directory(folder + QStringLiteral("/steps.cfg"));
  if (!directory.open(QIODevice::WriteOnly)) return {};
  directory.write("[Varlo test steps Configure]\n");
  for (const int format : formats) {
    const QString name = QStringLiteral("format%1.txt").arg(format);
    directory.write(name.toUtf8() + '\n');
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(QStringLiteral("[SETTING]\n$ALIAS = FORMAT %1\nI2C_ADDR = 0x36\nI2C_10BIT = 0\nDATA_RATE = 537600000\n"
                              "LANE = 2\nPIC_WIDTH = %2\nPIC_HEIGHT = %3\nFORMAT = %1\n[STREAM_ON]\nPWR : 1\n"
                              "I2C_W : 3, 0x01, 0x00, 0x01\n[STREAM_OFF]\nI2C_W : 3, 0x01, 0x00, 0x00\nPWR : 0\n")
                   .arg(format)
                   .arg(width)
                   .arg(height)
                   .toUtf8());
  }
  return directory.fileName();
}

// The raw values of a DNG as dcraw reads them (-D -4: raw, 16 bits), or
// none when dcraw does not read it.
std::optional<std::vector<std::uint16_t>> dcrawSamples(const QString& path, int width, int height) {
  QProcess dcraw;
  dcraw.start(QStringLiteral("dcraw"), {QStringLiteral("-D"), QStringLiteral("-4"), QStringLiteral("-c"), path});
  if (!dcraw.waitForFinished(kWait) || dcraw.exitCode() != 0) return std::nullopt;
  const QByteArray out = dcraw.readAllStandardOutput();
  const QByteArray header = QStringLiteral("P5\n%1 %2\n65535\n").arg(width).arg(height).toLatin1();
  if (!out.startsWith(header) || out.size() != header.size() + width * height * 2) return std::nullopt;
  std::vector<std::uint16_t> samples(std::size_t(width) * std::size_t(height));
  const auto* in = reinterpret_cast<const std::uint8_t*>(out.constData() + header.size());
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::uint16_t(in[2 * i] << 8 | in[2 * i + 1]);
  return samples;
}

// Runs `varlo open` on board 0: whether it opened the board.
bool anotherProgramOpens() {
  QProcess varlo;
  varlo.start(QStringLiteral(VARLO_PROGRAM), {QStringLiteral("open")});
  return varlo.waitForFinished(kWait) && varlo.exitStatus() == QProcess::NormalExit && varlo.exitCode() == 0;
}

}  // namespace

class ViewerWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(folder_.isValid());
    QVERIFY(QDir().mkdir(folder_.filePath(QStringLiteral("run"))));
    QFile::setPermissions(folder_.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                       QFileDevice::ExeOwner);
    // The library and the board processes find the same boards and port settings.
    ::setenv("XDG_RUNTIME_DIR", folder_.filePath(QStringLiteral("run")).toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", folder_.filePath(QStringLiteral("config")).toLocal8Bit().constData(), 1);
    ::setenv("XDG_STATE_HOME", folder_.filePath(QStringLiteral("state")).toLocal8Bit().constData(), 1);
    QStandardPaths::setTestModeEnabled(true);
  }

  void cleanup() { QCOMPARE(VarloCardNumber(), 0); }

  // Open, load (log and progress as it goes), the step lists, run by Enter
  // and by double-click, the live view with its counters and the colour
  // bars on screen, snapshot and the board's colour-bar check.
  void openLoadRunLive() {
    BoardSim sim({QStringLiteral("A1")});
    QVERIFY(sim.ok());
    ViewerWindow window(noPickers());
    window.resize(1100, 720);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTreeWidget* boards = window.boards()->list();
    QCOMPARE(boards->topLevelItemCount(), 1);
    QCOMPARE(boards->topLevelItem(0)->text(1), QStringLiteral("1"));
    QCOMPARE(boards->topLevelItem(0)->text(2), QStringLiteral("port_#0001.hub_#0001"));
    QCOMPARE(boards->topLevelItem(0)->text(3), QStringLiteral("closed"));
    QCOMPARE(boards->topLevelItem(0)->text(4), QStringLiteral("A1"));
    QVERIFY(!window.steps()->load(exampleSteps));  // no board open yet

    QVERIFY(window.boards()->open(0));
    QVERIFY(boards->topLevelItem(0)->text(3).startsWith(QStringLiteral("ready")));

    QSignalSpy progress(window.steps(), &StepsPanel::loadFinished);
    QVERIFY(window.steps()->load(exampleSteps));
    QVERIFY(progress.wait(kWait));
    QCOMPARE(progress.first().first().toInt(), 0);
    const QProgressBar* bar = window.steps()->progressBar();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(bar->maximum(), 4);  // two scripts of the pair's register file, and two of their own
    QVERIFY(window.steps()->log()->toPlainText().contains(QStringLiteral("load \"sensor_check.txt\" to Varlo")));
    QCOMPARE(window.steps()->recentDirectories().value(0), QFileInfo(exampleSteps).absoluteFilePath());

    QTreeWidgetItem* front = findRow(window.steps()->byName(), QStringLiteral("Front camera~01"));
    QVERIFY(front);
    QCOMPARE(front->text(2), QStringLiteral("2592x1944"));
    QCOMPARE(front->text(3), QStringLiteral("5 SGRBG10"));
    QVERIFY(findRow(window.steps()->byFile(), QStringLiteral("sensor_check.txt")));

    // Enter on "Sensor check" runs it: its result bytes are the register it read.
    QTreeWidget* byName = window.steps()->byName();
    QTreeWidgetItem* check = findRow(byName, QStringLiteral("Sensor check"));
    QVERIFY(check);
    byName->setFocus();
    byName->setCurrentItem(check);
    QTest::keyClick(byName, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(window.steps()->runText(),
                              QStringLiteral("run \"Sensor check\": state 2 (done), result kind 2, 2 bytes: 56 00"),
                              kWait);

    // A control step sends no picture: the grabs fail with the board's
    // reason as their status byte (2: the step is a control step).
    QVERIFY(window.live()->start());
    QTRY_VERIFY_WITH_TIMEOUT(window.live()->stats().capture.failed >= 2, kWait);
    QCOMPARE(window.live()->stats().capture.lastFailStatus, 2);
    QCOMPARE(window.live()->stats().capture.frames, 0u);
    QCOMPARE(window.live()->stats().shown, 0u);
    QTRY_VERIFY_WITH_TIMEOUT(window.live()->findChild<QLabel*>(QStringLiteral("liveCounters"))
                                 ->text()
                                 .contains(QStringLiteral("(last: status 2, result 0)")),
                             kWait);

    // A double-click runs "Front camera~01"; the live view then shows its picture.
    const QRect rect = byName->visualItemRect(front);
    QTest::mouseClick(byName->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(byName->viewport(), Qt::LeftButton, {}, rect.center());
    QVERIFY2(window.steps()->runText().startsWith(QStringLiteral("run \"Front camera~01\": state ")),
             qPrintable(window.steps()->runText()));
    QTRY_VERIFY_WITH_TIMEOUT(window.steps()->runText().startsWith(QStringLiteral("run \"Front camera~01\": state 2")),
                             kWait);
    QVERIFY(window.live()->start());
    QTRY_VERIFY_WITH_TIMEOUT(window.live()->stats().shown >= 3, kWait);
    const LiveStats stats = window.live()->stats();
    QVERIFY(stats.capture.frames >= stats.shown);
    QCOMPARE(stats.capture.failed, 0u);
    QTRY_VERIFY_WITH_TIMEOUT(window.live()->stats().framesPerSecond > 0, kWait);

    // The picture on screen has the pattern's eight bars.
    FrameView* view = window.live()->view();
    QVERIFY(view->fitted());
    QVERIFY(view->decodeCell() > 1);  // the window is smaller than the picture
    const QImage screen = view->grab().toImage();
    const QRectF picture = view->pictureRect();
    QVERIFY(picture.width() > 100);
    for (unsigned b = 0; b < 8; ++b) {
      const QColor shown = screen.pixelColor(int(picture.left() + picture.width() * (b + 0.5) / 8),
                                             int(picture.center().y()));
      const sim::BarColour& want = sim::barColour(b);
      QVERIFY2(std::abs(shown.red() - want.r) <= 3 && std::abs(shown.green() - want.g) <= 3 &&
                   std::abs(shown.blue() - want.b) <= 3,
               qPrintable(QStringLiteral("bar %1 shows %2").arg(b).arg(shown.name())));
    }

    // 1:1 shows picture pixels as they are: the whole frame is decoded.
    window.live()->findChild<QPushButton*>(QStringLiteral("oneToOneButton"))->click();
    QCOMPARE(view->scale(), 1.0);
    QCOMPARE(view->decodeCell(), 1u);
    const std::uint64_t before = window.live()->stats().shown;
    QTRY_VERIFY_WITH_TIMEOUT(window.live()->stats().shown > before + 1, kWait);
    QCOMPARE(view->image().width(), 2592);

    // Snapshot: the frame's bytes as grabbed (the board's pattern) and its preview.
    const QString base = folder_.filePath(QStringLiteral("snap"));
    QVERIFY(window.live()->snapshot(base));
    QFile raw(base + QStringLiteral(".raw"));
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    QCOMPARE(bytes.size(), 2592 * 1944 * 2);
    QVERIFY(sim::verifyTestPattern(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                             std::size_t(bytes.size())),
                                   2592, 1944, 5));
    QCOMPARE(QImage(base + QStringLiteral(".png")).size(), QSize(2592, 1944));

    QCOMPARE(window.live()->checkColourBars(), 0);
    QVERIFY(window.live()->live());  // the check went between two grabs

    window.live()->stop();
    QVERIFY(!window.live()->live());
    QVERIFY(!view->image().isNull());
    QVERIFY(window.live()->snapshot(base));  // the frame shown is kept after stopping
  }

  // The frame shown, in two Bayer orders, a DPCM one and a YUV one: its
  // record in the picture line, its histogram (pictureStats of the frame
  // shown), the raw value and channel under the pointer, and its DNG
  // snapshot as dcraw reads it (refused for a FORMAT that is not Bayer).
  void pictureData_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QStringList>("cfa");  // channels at (0,0), (1,0), (0,1), (1,1); none: not Bayer
    QTest::newRow("SRGGB10") << 6 << QStringList{"R", "Gr", "Gb", "B"};
    QTest::newRow("SBGGR8") << 1 << QStringList{"B", "Gb", "Gr", "R"};
    QTest::newRow("SGRBG10_DPCM8") << 9 << QStringList{"Gr", "R", "B", "Gb"};
    QTest::newRow("UYVY") << 15 << QStringList{};
  }
  void pictureData() {
    QFETCH(int, format);
    QFETCH(QStringList, cfa);
    constexpr int width = 96, height = 64;
    const bool bayer = !cfa.isEmpty();
    const QList<int> formats{6, 1, 9, 15};  // step ids 0 to 3
    if (steps_.isEmpty())
      steps_ = writeFormatSteps(folder_.filePath(QStringLiteral("formats")), formats, width, height);
    BoardSim sim({QStringLiteral("P1")});
    QVERIFY(sim.ok());
    ViewerWindow window(noPickers());
    window.resize(1100, 720);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.boards()->open(0));
    QSignalSpy loaded(window.steps(), &StepsPanel::loadFinished);
    QVERIFY(window.steps()->load(steps_));
    QVERIFY(loaded.wait(kWait));
    QCOMPARE(loaded.first().first().toInt(), 0);
    const QString step = QStringLiteral("FORMAT %1").arg(format);
    QVERIFY(window.steps()->run(step));
    QTRY_VERIFY_WITH_TIMEOUT(window.steps()->runText().startsWith(QStringLiteral("run \"%1\": state 2").arg(step)), kWait);

    LivePanel* live = window.live();
    live->findChild<QPushButton*>(QStringLiteral("histogramButton"))->click();
    QVERIFY(live->histogram()->isVisible());
    QVERIFY(live->start());
    QTRY_VERIFY_WITH_TIMEOUT(live->stats().shown >= 3, kWait);
    live->stop();
    const auto& record = live->shownRecord();
    QVERIFY(record);
    const std::span<const std::uint8_t> bytes = live->shownBytes();
    QVERIFY(sim::verifyTestPattern(bytes, width, height, std::uint32_t(format)));
    const std::size_t frameBytes = bytes.size();

    // The picture line: the record of the frame shown, and the gaps before it.
    QCOMPARE(record->sequence + 1 - live->stats().shown, live->sequenceGaps());
    QTRY_VERIFY2_WITH_TIMEOUT(live->pictureLine().startsWith(QStringLiteral("picture %1 | serial P1 | \"%2\" (step %3) | ")
                                                                  .arg(record->sequence)
                                                                  .arg(step)
                                                                  .arg(formats.indexOf(format))),
                              qPrintable(live->pictureLine()), kWait);
    const QString name = QString::fromLatin1(formats::pictureFormatName(std::uint32_t(format)).data());
    QVERIFY2(live->pictureLine().contains(QStringLiteral(" | %1 96x64 | %2 bytes, whole | ").arg(name).arg(frameBytes)),
             qPrintable(live->pictureLine()));
    QVERIFY(live->pictureLine().endsWith(QStringLiteral(" | gaps %1").arg(live->sequenceGaps())));
    QCOMPARE(record->format, std::uint32_t(format));
    QCOMPARE(record->serial, std::string("P1"));
    QVERIFY(record->lastByte.monotonicNs >= record->requested.monotonicNs);

    // The histogram is the frame shown's, per channel.
    QTRY_VERIFY_WITH_TIMEOUT(live->histogram()->hasStats() && live->histogram()->sequence() == record->sequence, kWait);
    const pictures::PictureStats want = pictures::pictureStats({bytes, std::uint32_t(format), width, height});
    const pictures::PictureStats& shown = live->histogram()->stats();
    QCOMPARE(shown.channels.size(), want.channels.size());
    for (std::size_t c = 0; c < want.channels.size(); ++c) {
      QCOMPARE(shown.channels[c].name, want.channels[c].name);
      QVERIFY(shown.channels[c].histogram == want.channels[c].histogram);
    }
    if (bayer) QCOMPARE(QString::fromStdString(shown.channels[0].name), QStringLiteral("R"));
    live->findChild<QPushButton*>(QStringLiteral("logScaleButton"))->click();
    QVERIFY(live->histogram()->logarithmic());

    // The probe: raw value and channel under the pointer, at 1:1.
    live->view()->setScale(1.0);
    const QPointF origin = live->view()->pictureRect().topLeft();
    const std::vector<std::uint16_t> samples =
        pictures::bayerSamples({bytes, std::uint32_t(format), width, height});
    for (const QPoint pixel : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1), QPoint(41, 30),
                               QPoint(width - 1, height - 1)}) {
      const QPointF at = origin + QPointF(pixel) + QPointF(0.5, 0.5);
      QMouseEvent move(QEvent::MouseMove, at, live->view()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
      QApplication::sendEvent(live->view(), &move);
      QString want = QStringLiteral("raw value at x %1, y %2:").arg(pixel.x()).arg(pixel.y());
      if (bayer) {
        want += QStringLiteral(" %1 %2")
                    .arg(cfa[(pixel.y() & 1) * 2 + (pixel.x() & 1)])
                    .arg(int(samples[std::size_t(pixel.y()) * width + std::size_t(pixel.x())]));
      } else {
        const std::size_t at = 2 * (std::size_t(pixel.y()) * width + std::size_t(pixel.x()));
        want += QStringLiteral(" Y %1 %2 %3")
                    .arg(int(bytes[at + 1]))
                    .arg(QLatin1String(pixel.x() & 1 ? "V" : "U"))
                    .arg(int(bytes[at]));
      }
      QCOMPARE(live->probeLine(), want);
    }

    // The DNG snapshot: dcraw reads the frame's samples, and the record is in it.
    const QString base = folder_.filePath(QStringLiteral("snap-%1").arg(format));
    QCOMPARE(live->snapshotDng(base), bayer);
    if (!bayer) {
      QVERIFY2(live->message().contains(QStringLiteral("is not a Bayer FORMAT")) &&
                   live->message().contains(QStringLiteral("NAME.raw")) &&
                   live->message().contains(QStringLiteral("NAME.png")),
               qPrintable(live->message()));
      QVERIFY(!QFile::exists(base + QStringLiteral(".dng")));
      return;
    }
    const auto read = dcrawSamples(base + QStringLiteral(".dng"), width, height);
    QVERIFY2(read, "dcraw does not read the DNG snapshot");
    QVERIFY(*read == samples);
    QFile dng(base + QStringLiteral(".dng"));
    QVERIFY(dng.open(QIODevice::ReadOnly));
    const QByteArray file = dng.readAll();
    QVERIFY(file.contains(QStringLiteral("\"sequence\":%1,\"serial\":\"P1\"").arg(record->sequence).toLatin1()));
    QVERIFY(file.contains("\"outcome\":\"whole\""));
  }

  // The register panel writes and reads back a sensor register, and says
  // what is wrong with what it was given.
  void registers() {
    BoardSim sim({QStringLiteral("A1")});
    QVERIFY(sim.ok());
    ViewerWindow window(noPickers());
    QVERIFY(window.boards()->open(0));
    RegisterPanel* panel = window.registers();
    panel->deviceField()->setText(QStringLiteral("0x36"));
    panel->registerField()->setText(QStringLiteral("0x30, 0x0a"));
    panel->valuesField()->setText(QStringLiteral("0x12 52"));
    QVERIFY(panel->write());
    QCOMPARE(panel->result(), QStringLiteral("i2c write 0x36: 30 0a 12 34 written"));
    panel->countField()->setValue(2);
    QVERIFY(panel->read());
    QCOMPARE(panel->result(), QStringLiteral("i2c read 0x36 at 30 0a: 12 34"));

    panel->registerField()->setText(QStringLiteral("0x30 0x100"));
    QVERIFY(!panel->read());
    QVERIFY(panel->result().startsWith(QStringLiteral("bad register bytes")));
    panel->registerField()->setText(QStringLiteral("0x30 0x0a"));
    panel->deviceField()->setText(QStringLiteral("0x10000"));
    QVERIFY(!panel->write());
    QVERIFY(panel->result().startsWith(QStringLiteral("bad device address")));
  }

  // Fit, 1:1 about the centre, panning within the picture's edges, wheel
  // and key zoom, and the decode cell that goes with the scale.
  void frameView() {
    FrameView view;
    view.resize(200, 150);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QImage image(200, 150, QImage::Format_RGB888);
    image.fill(Qt::red);
    view.setFrame(image, QSize(400, 300));
    QVERIFY(view.fitted());
    QCOMPARE(view.scale(), 0.5);
    QCOMPARE(view.pictureRect(), QRectF(0, 0, 200, 150));
    QCOMPARE(view.decodeCell(), 2u);

    QTest::keyClick(&view, Qt::Key_1);
    QVERIFY(!view.fitted());
    QCOMPARE(view.decodeCell(), 1u);
    QCOMPARE(view.pictureRect(), QRectF(-100, -75, 400, 300));  // the centre stays the centre
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(&view, QPoint(150, 130));
    QCOMPARE(view.pictureRect().topLeft(), QPointF(-50, -45));
    QTest::mouseMove(&view, QPoint(300, 300));  // dragged past the top-left edge: held there
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(300, 300));
    QCOMPARE(view.pictureRect().topLeft(), QPointF(0, 0));

    QWheelEvent wheel(QPointF(100, 75), view.mapToGlobal(QPointF(100, 75)), {}, QPoint(0, 120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    QCOMPARE(view.scale(), 1.25);
    QTest::keyClick(&view, Qt::Key_Minus);
    QTest::keyClick(&view, Qt::Key_Minus);
    QCOMPARE(view.scale(), 0.8);
    QCOMPARE(view.decodeCell(), 2u);
    QTest::keyClick(&view, Qt::Key_0);
    QVERIFY(view.fitted());
    QCOMPARE(view.scale(), 0.5);
  }

  void parseBytes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("hex and decimal") << "0x30 10,0xFF" << true << QByteArray("\x30\x0a\xff", 3);
    QTest::newRow("empty") << "  " << true << QByteArray();
    QTest::newRow("above a byte") << "256" << false << QByteArray();
    QTest::newRow("not a number") << "0x3g" << false << QByteArray();
    QTest::newRow("negative") << "-1" << false << QByteArray();
  }
  void parseBytes() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);
    const auto parsed = varlo::viewer::parseBytes(text);
    QCOMPARE(parsed.has_value(), valid);
    if (parsed) QCOMPARE(QByteArray(reinterpret_cast<const char*>(parsed->data()), int(parsed->size())), bytes);
  }

  // A board plugged in gets a row; pulled out, its row says so.
  void boardsFollowPlugging() {
    BoardSim sim({QStringLiteral("A1")});
    QVERIFY(sim.ok());
    ViewerWindow window(noPickers());
    QVERIFY(window.boards()->watching());
    QTreeWidget* boards = window.boards()->list();
    QCOMPARE(boards->topLevelItemCount(), 1);
    QVERIFY(sim.command("add B2:Port_#0005.Hub_#0002"));
    QTRY_COMPARE_WITH_TIMEOUT(boards->topLevelItemCount(), 2, kWait);
    QCOMPARE(boards->topLevelItem(1)->text(2), QStringLiteral("port_#0005.hub_#0002"));
    QCOMPARE(boards->topLevelItem(1)->text(1), QStringLiteral("2"));
    QCOMPARE(boards->topLevelItem(1)->text(3), QStringLiteral("closed"));
    QVERIFY(sim.command("remove B2"));
    QTRY_COMPARE_WITH_TIMEOUT(boards->topLevelItem(1)->text(3), QStringLiteral("removed"), kWait);
    QCOMPARE(boards->topLevelItem(0)->text(3), QStringLiteral("closed"));
    // The board that came and went can be plugged in again and opened.
    QVERIFY(sim.command("add B2"));
    QTRY_COMPARE_WITH_TIMEOUT(boards->topLevelItem(1)->text(3), QStringLiteral("closed"), kWait);
    QCOMPARE(boards->topLevelItemCount(), 2);
    QVERIFY(window.boards()->open(1));
  }

  // Pulling the board during the live view stops it with a message.
  void pullingTheBoardStopsTheLiveView() {
    BoardSim sim({QStringLiteral("A1")});
    QVERIFY(sim.ok());
    ViewerWindow window(noPickers());
    QSignalSpy started(&window, &ViewerWindow::startedUp);
    ViewerOptions options;
    options.load = exampleSteps.toStdString();
    options.run = "Front camera~01";
    options.live = true;
    window.startUp(options);
    QVERIFY(started.wait(kWait));
    QTRY_VERIFY_WITH_TIMEOUT(window.live()->stats().shown >= 1, kWait);
    QVERIFY(sim.command("remove A1"));
    QTRY_VERIFY_WITH_TIMEOUT(!window.live()->live(), kWait);
    QCOMPARE(window.live()->message(), QStringLiteral("live view stopped: board 0 was pulled out"));
    QTRY_COMPARE_WITH_TIMEOUT(window.boards()->list()->topLevelItem(0)->text(3), QStringLiteral("removed"), kWait);
    QCOMPARE(window.boards()->openBoard(), -1);
    QVERIFY(!window.live()->start());
  }

  // Closing the window during the live view stops the capture thread at
  // once; destroying it during a load ends the load.
  void closingDuringLiveView() {
    BoardSim sim({QStringLiteral("A1")});
    QVERIFY(sim.ok());
    auto window = std::make_unique<ViewerWindow>(noPickers());
    window->show();
    QSignalSpy started(window.get(), &ViewerWindow::startedUp);
    ViewerOptions options;
    options.load = exampleSteps.toStdString();
    options.run = "Front camera~01";
    options.live = true;
    window->startUp(options);
    QVERIFY(started.wait(kWait));
    QTRY_VERIFY_WITH_TIMEOUT(window->live()->stats().shown >= 1, kWait);
    QVERIFY(window->close());
    QVERIFY(!window->live()->live());
    window.reset();  // closes the board and discards the table

    // Destroyed while a load is under way, the window ends the load by
    // closing the board, and waits for its thread.
    window = std::make_unique<ViewerWindow>(noPickers());
    QVERIFY(window->boards()->open(0));
    QVERIFY(window->steps()->load(exampleSteps));
    QVERIFY(window->steps()->loading());
    window.reset();
  }

  // Closing the window during a long load closes the board, which ends the
  // load: its thread is over once close() returns, the board is free for
  // another program, and the load is told as failed part way.
  void closingDuringALoad() {
    BoardSim sim({QStringLiteral("A1")});
    QVERIFY(sim.ok());
    auto window = std::make_unique<ViewerWindow>(noPickers());
    window->show();
    QVERIFY(window->boards()->open(0));
    QVERIFY(!anotherProgramOpens());  // held by the window
    QSignalSpy finished(window->steps(), &StepsPanel::loadFinished);
    QVERIFY(window->steps()->load(bigSteps()));
    const QProgressBar* bar = window->steps()->progressBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 1, kWait);
    QVERIFY(window->close());
    QCOMPARE(window->boards()->openBoard(), -1);
    QVERIFY(anotherProgramOpens());
    QVERIFY(finished.wait(kWait));
    QVERIFY(finished.first().first().toInt() != 0);
    QVERIFY(!window->steps()->loading());
    QCOMPARE(bar->maximum(), kBigSteps);
    QVERIFY2(bar->value() < bar->maximum(), qPrintable(bar->text()));
    window.reset();
  }

  // A load that fails shows how far it came and that it failed: refused
  // before any script, ended by pulling the board out, ended by closing it.
  void failedLoadShowsItsProgress_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");  // 0: any failure
    QTest::newRow("refused") << "refused" << -5;
    QTest::newRow("board pulled out") << "pull" << 0;
    QTest::newRow("board closed") << "close" << 0;
  }
  void failedLoadShowsItsProgress() {
    QFETCH(QString, how);
    QFETCH(int, result);
    BoardSim sim({QStringLiteral("A1")});
    QVERIFY(sim.ok());
    ViewerWindow window(noPickers());
    QVERIFY(window.boards()->open(0));
    QSignalSpy finished(window.steps(), &StepsPanel::loadFinished);
    const QProgressBar* bar = window.steps()->progressBar();
    int named = kBigSteps;
    if (how == QLatin1String("refused")) {
      // Two step files and reserved steps past the most a board holds.
      named = 2;
      QVERIFY(window.steps()->load(
          writeStepDirectory(folder_.filePath(QStringLiteral("refused")), named, 3, 65535)));
    } else {
      QVERIFY(window.steps()->load(bigSteps()));
      QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 1, kWait);
      if (how == QLatin1String("pull"))
        QVERIFY(sim.command("remove A1"));
      else
        window.findChild<QPushButton*>(QStringLiteral("closeBoard"))->click();
    }
    QVERIFY(finished.wait(kWait));
    const int got = finished.first().first().toInt();
    QVERIFY2(result ? got == result : got != 0, qPrintable(QString::number(got)));
    QCOMPARE(bar->maximum(), named);
    QVERIFY2(bar->value() < named, qPrintable(bar->text()));
    if (how == QLatin1String("refused")) QCOMPARE(bar->value(), 0);
    QVERIFY2(bar->text().startsWith(QStringLiteral("load failed: ")), qPrintable(bar->text()));
    QVERIFY(window.steps()->log()->toPlainText().contains(QStringLiteral("LoadRegisterFiles - ")));
    if (how == QLatin1String("refused")) {
      // Some 65,000 lines: the log keeps the last ones, the refusal last.
      const QTextDocument* log = window.steps()->log()->document();
      QCOMPARE(log->blockCount(), window.steps()->log()->maximumBlockCount());
      QVERIFY(log->lastBlock().text().startsWith(QStringLiteral("LoadRegisterFiles - ")));
      QVERIFY(log->findBlockByNumber(log->blockCount() - 2).text().contains(QStringLiteral("#65536 is reserved")));
    }

    // The next load that stores everything fills the bar again.
    if (how == QLatin1String("pull")) {
      QVERIFY(sim.command("add A1"));
      QTRY_COMPARE_WITH_TIMEOUT(window.boards()->list()->topLevelItem(0)->text(3), QStringLiteral("closed"), kWait);
    }
    if (window.boards()->openBoard() < 0) QVERIFY(window.boards()->open(0));
    finished.clear();
    QVERIFY(window.steps()->load(exampleSteps));
    QVERIFY(finished.wait(kWait));
    QCOMPARE(finished.first().first().toInt(), 0);
    QCOMPARE(bar->value(), 4);
    QCOMPARE(bar->maximum(), 4);
    QCOMPARE(bar->text(), QStringLiteral("4 of 4 scripts"));
  }

  // A step directory file that names a script that is not there: the
  // library stores the rest and gives 0, but the load is shown failed, with
  // the file and why, as varlo and Python say it.
  void aLoadNamingAMissingScriptFails() {
    BoardSim sim({QStringLiteral("A1")});
    QVERIFY(sim.ok());
    ViewerWindow window(noPickers());
    QVERIFY(window.boards()->open(0));
    const QString folder = folder_.filePath(QStringLiteral("missing"));
    const QString directory = writeStepDirectory(folder, 3, 1);
    const QString gone = folder + QStringLiteral("/s0001.txt");
    QVERIFY(QFile::remove(gone));
    QSignalSpy finished(window.steps(), &StepsPanel::loadFinished);
    QVERIFY(window.steps()->load(directory));
    QVERIFY(finished.wait(kWait));
    QCOMPARE(finished.first().at(0).toInt(), 0);
    const QString error = QStringLiteral("the load of \"%1\" is not whole: \"%2\" cannot be read (nothing at that path)")
                              .arg(QFileInfo(directory).absoluteFilePath(), QFileInfo(gone).absoluteFilePath());
    QCOMPARE(finished.first().at(1).toString(), error);
    QVERIFY2(window.steps()->progressBar()->text().startsWith(QStringLiteral("load failed: ")),
             qPrintable(window.steps()->progressBar()->text()));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("load failed: ") + error);
    QVERIFY(window.steps()->log()->toPlainText().endsWith(QStringLiteral("load failed: ") + error));
  }

  // Each row of both step lists shows the step id the library gives for its
  // name, with reserved steps in the directory and without.
  void stepListsShowStepIds_data() {
    QTest::addColumn<bool>("reserved");
    QTest::newRow("with a reserved step") << true;
    QTest::newRow("without") << false;
  }
  void stepListsShowStepIds() {
    QFETCH(bool, reserved);
    BoardSim sim({QStringLiteral("A1")});
    QVERIFY(sim.ok());
    ViewerWindow window(noPickers());
    QVERIFY(window.boards()->open(0));
    QSignalSpy finished(window.steps(), &StepsPanel::loadFinished);
    QVERIFY(window.steps()->load(
        reserved ? exampleSteps : writeStepDirectory(folder_.filePath(QStringLiteral("ids")), 5, 2)));
    QVERIFY(finished.wait(kWait));
    QCOMPARE(finished.first().first().toInt(), 0);
    QTreeWidget* byFile = window.steps()->byFile();
    QTreeWidget* byName = window.steps()->byName();
    QCOMPARE(byFile->topLevelItemCount(), reserved ? 4 : 5);
    QCOMPARE(byName->topLevelItemCount(), reserved ? 4 : 5);
    for (int row = 0; row < byFile->topLevelItemCount(); ++row) {
      const QTreeWidgetItem* item = byFile->topLevelItem(row);
      QCOMPARE(item->text(1).toInt(),
               getRunStepIdFromDownloadRegisterStepList(0, item->text(0).toUtf8().constData()));
    }
    for (int row = 0; row < byName->topLevelItemCount(); ++row) {
      const QTreeWidgetItem* item = byName->topLevelItem(row);
      QCOMPARE(item->text(1).toInt(), getRunStepIdFromDownloadAliasList(0, item->text(0).toUtf8().constData()));
    }
    // The last row's id is past the reserved step when there is one: one
    // more than the rows before it.
    const int rows = byFile->topLevelItemCount();
    QCOMPARE(byFile->topLevelItem(rows - 1)->text(1).toInt(), reserved ? rows : rows - 1);
  }

  // What a test station gives on the command line, done at start, and what
  // stops it when something is wrong.
  void startUp_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("live");
    const QString steps = exampleSteps;
    QTest::newRow("load, run, live") << QStringList{"--board", "0", "--load", steps, "--run", "Front camera~01", "--live"}
                                     << true << QString() << true;
    QTest::newRow("run by file name") << QStringList{"--load", steps, "--run", "sensor_check.txt"} << true << QString()
                                      << false;
    QTest::newRow("no such step") << QStringList{"--load", steps, "--run", "Rear camera", "--live"} << false
                                  << "no step \"Rear camera\"" << false;
    QTest::newRow("live without a step") << QStringList{"--load", steps, "--live"} << false
                                         << "no live view: run a step with a picture first" << false;
    QTest::newRow("no such board") << QStringList{"--board", "3", "--live"} << false << "there is no board 3" << false;
    QTest::newRow("no such directory") << QStringList{"--load", folder_.filePath("missing.cfg")} << false
                                       << "cannot load " + folder_.filePath("missing.cfg") << false;
  }
  void startUp() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(bool, live);
    BoardSim sim({QStringLiteral("A1")});
    QVERIFY(sim.ok());
    std::vector<std::string> args;
    for (const QString& a : arguments) args.push_back(a.toStdString());
    const ParsedOptions parsed = parseViewerOptions(args);
    QVERIFY2(parsed.error.empty(), parsed.error.c_str());
    ViewerWindow window(noPickers());
    QSignalSpy started(&window, &ViewerWindow::startedUp);
    window.startUp(parsed.options);
    QVERIFY(!started.isEmpty() || started.wait(kWait));
    QCOMPARE(started.first().at(0).toBool(), ok);
    QCOMPARE(started.first().at(1).toString(), message);
    QCOMPARE(window.live()->live(), live);
    if (live) QTRY_VERIFY_WITH_TIMEOUT(window.live()->stats().shown >= 1, kWait);
  }

  // A board named by serial or location is the same board whatever its
  // index; a choice that names none, or several, lists the boards.
  void startUpByIdentity_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("board");  // -1: none opened
    QTest::addColumn<QString>("message");
    const QString both = QStringLiteral(
        "board 0 (serial A1, location port_#0001.hub_#0001), board 1 (serial B2, location port_#0002.hub_#0001)");
    QTest::newRow("serial") << QStringList{"--serial", "B2"} << 1 << QString();
    QTest::newRow("location, any case") << QStringList{"--location", "PORT_#0002.Hub_#0001"} << 1 << QString();
    QTest::newRow("serial and location") << QStringList{"--serial", "A1", "--location", "port_#0001.hub_#0001"} << 0
                                         << QString();
    QTest::newRow("unknown serial") << QStringList{"--serial", "ZZ"} << -1
                                    << "no board with serial ZZ among the 2 found: " + both;
    QTest::newRow("serial at another location")
        << QStringList{"--serial", "A1", "--location", "port_#0002.hub_#0001"} << -1
        << "no board with serial A1 at USB location port_#0002.hub_#0001 among the 2 found: " + both;
  }
  void startUpByIdentity() {
    QFETCH(QStringList, arguments);
    QFETCH(int, board);
    QFETCH(QString, message);
    // Listed by serial: A1 is board 0, B2 board 1, whatever order they start in.
    BoardSim sim({QStringLiteral("B2:Port_#0002.Hub_#0001"), QStringLiteral("A1:Port_#0001.Hub_#0001")});
    QVERIFY(sim.ok());
    std::vector<std::string> args;
    for (const QString& a : arguments) args.push_back(a.toStdString());
    const ParsedOptions parsed = parseViewerOptions(args);
    QVERIFY2(parsed.error.empty(), parsed.error.c_str());
    ViewerWindow window(noPickers());
    QSignalSpy started(&window, &ViewerWindow::startedUp);
    window.startUp(parsed.options);
    QVERIFY(!started.isEmpty() || started.wait(kWait));
    QCOMPARE(started.first().at(0).toBool(), board >= 0);
    QCOMPARE(started.first().at(1).toString(), message);
    QCOMPARE(window.boards()->openBoard(), board);
  }

  // The names of a load reach a later viewer (or varlo) on the same board:
  // listed and run without a load, until another program loads other steps.
  void namesOfTheLastLoadInALaterWindow() {
    BoardSim sim({QStringLiteral("A1")});
    QVERIFY(sim.ok());
    const auto startUp = [](ViewerWindow& window, const QStringList& arguments) {
      std::vector<std::string> args;
      for (const QString& a : arguments) args.push_back(a.toStdString());
      QSignalSpy started(&window, &ViewerWindow::startedUp);
      window.startUp(parseViewerOptions(args).options);
      if (started.isEmpty() && !started.wait(kWait)) return std::make_pair(false, QStringLiteral("no start-up"));
      return std::make_pair(started.first().at(0).toBool(), started.first().at(1).toString());
    };
    {
      ViewerWindow window(noPickers());
      QCOMPARE(startUp(window, {"--load", exampleSteps}), std::make_pair(true, QString()));
    }
    {
      ViewerWindow window(noPickers());
      QCOMPARE(startUp(window, {"--run", "Front camera~01", "--live"}), std::make_pair(true, QString()));
      QVERIFY(window.steps()->byName()->topLevelItemCount() > 0);
      QCOMPARE(window.steps()->byName()->findItems(QStringLiteral("Front camera~01"), Qt::MatchExactly).size(), 1);
      QTRY_VERIFY_WITH_TIMEOUT(window.live()->stats().shown >= 1, kWait);
    }
    // Another program stores one step of its own.
    QDir().mkpath(folder_.filePath(QStringLiteral("other")));
    const QString other = folder_.filePath(QStringLiteral("other/steps.cfg"));
    QFile cfg(other), script(folder_.filePath(QStringLiteral("other/one.txt")));
    QVERIFY(cfg.open(QIODevice::WriteOnly) && script.open(QIODevice::WriteOnly));
    cfg.write("[Varlo test steps Configure]\none.txt\n");
    script.write("[SETTING]\n$ALIAS = One\n[CONTROL]\nPWR : 1\n");
    cfg.close(), script.close();
    QCOMPARE(lookingViewableVarlos(), 1);
    QVERIFY(bInitUsbDevice(0, nullptr) >= 0);
    QCOMPARE(LoadRegisterFiles(0, other.toLocal8Bit().constData(), nullptr, 0), 0);
    CloseUsbDevice(0);
    freeVarlosInfoListQueue();
    {
      ViewerWindow window(noPickers());
      const auto [ok, message] = startUp(window, {"--run", "Front camera~01"});
      QVERIFY(!ok);
      const QString refusal = QStringLiteral(
          "no step \"Front camera~01\": board 0 (serial A1) was loaded elsewhere since its steps were named by the "
          "load of \"");
      QVERIFY2(message.startsWith(refusal), qPrintable(message));
      QCOMPARE(window.steps()->byName()->topLevelItemCount(), 0);
    }
  }

  void options_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("board");
    QTest::addColumn<bool>("live");
    QTest::newRow("nothing") << QStringList{} << "" << -1 << false;
    QTest::newRow("live opens board 0") << QStringList{"--live"} << "" << 0 << true;
    QTest::newRow("board and fullscreen") << QStringList{"--board", "2", "--fullscreen"} << "" << 2 << false;
    QTest::newRow("bench goes live") << QStringList{"--bench", "2.5"} << "" << 0 << true;
    QTest::newRow("load and quit") << QStringList{"--load", "steps.cfg", "--quit"} << "" << 0 << false;
    QTest::newRow("board needs a number") << QStringList{"--board", "x"} << "bad board number 'x'" << -1 << false;
    QTest::newRow("load needs a value") << QStringList{"--load"} << "'--load' needs an argument" << -1 << false;
    QTest::newRow("bench needs seconds") << QStringList{"--bench", "0"} << "bad number of seconds '0'" << -1 << false;
    QTest::newRow("unknown") << QStringList{"--frames", "3"} << "unknown argument '--frames'" << -1 << false;
    QTest::newRow("serial opens a board") << QStringList{"--serial", "B2"} << "" << 0 << false;
    QTest::newRow("location needs a value") << QStringList{"--location"} << "'--location' needs an argument" << -1
                                            << false;
    QTest::newRow("board and serial") << QStringList{"--board", "1", "--serial", "B2"}
                                      << "'--board' and '--serial' or '--location' name the board twice; give one"
                                      << -1 << false;
  }
  void options() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(int, board);
    QFETCH(bool, live);
    std::vector<std::string> args;
    for (const QString& a : arguments) args.push_back(a.toStdString());
    const ParsedOptions parsed = parseViewerOptions(args);
    QCOMPARE(QString::fromStdString(parsed.error), error);
    if (!error.isEmpty()) return;
    QCOMPARE(parsed.options.boardToOpen(), board);
    QCOMPARE(parsed.options.live, live);
    QCOMPARE(parsed.options.quit, arguments.contains(QStringLiteral("--quit")));
  }

 private:
  static constexpr int kBigSteps = 400;
  // A load of some seconds: 400 steps of 1,000 register writes, written once.
  QString bigSteps() {
    if (bigSteps_.isEmpty()) bigSteps_ = writeStepDirectory(folder_.filePath(QStringLiteral("big")), kBigSteps, 1000);
    return bigSteps_;
  }

  QTemporaryDir folder_;
  QString steps_;  // the step directory of pictureData
  QString bigSteps_;
};

}  // namespace varlo::viewer

QTEST_MAIN(varlo::viewer::ViewerWindowTest)
#include "viewer_window_test.moc"
