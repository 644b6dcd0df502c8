/*
 * Reads or writes raw I2C bytes on the open board from text fields: a device address, register
 * address bytes, and either values to write or a count to read. read() and write() both parse the
 * address and register bytes through target(), hold boardTurns only around the library call, and
 * report every outcome, parse errors included, through setResult(), which sets the label and emits
 * statusChanged with the same text. setBoard() enables the two buttons only for a board index of 0
 * or more, and both actions refuse to run below that.
 */
#include "viewer/register_panel.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QRegularExpression>

#include "VarloH6W2DllWinXP.h"
#include "viewer/key_hints.h"

namespace varlo::viewer {
namespace {

// Turns the library's I2C result codes into the text shown after a failed read or write; any code
// not listed here is shown as "unexpected result".
QString i2cResultText(int result) {
  switch (result) {
    case VARLO_REQUEST_NOT_SENT: return QObject::tr("request not sent");
    case VARLO_I2C_WRONG_ANSWER: return QObject::tr("the answer is not an I2C answer of that kind");
    case VARLO_I2C_WRONG_COUNT: return QObject::tr("the board transferred another count");
    case VARLO_I2C_NO_VALID_ANSWER: return QObject::tr("no valid answer");
    case VARLO_BAD_BOARD_INDEX: return QObject::tr("no such board");
    default: return QObject::tr("unexpected result");
  }
}

// Two lowercase hex digits per byte, joined by single spaces: {0x30, 0x0a} gives "30 0a", and an
// empty vector gives an empty string.
QString hexBytes(const std::vector<std::uint8_t>& bytes) {
  QStringList parts;
  for (std::uint8_t b : bytes) parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
  return parts.join(QLatin1Char(' '));
}

// Reads decimal, or hex after a "0x" or "0X" prefix, and gives none when toUInt rejects the text
// (empty text, or "0x" alone) or the value is above `most`. For example, "0x36" with most 0xFFFF
// gives 54, and "256" with most 255 gives none.
std::optional<unsigned> parseNumber(const QString& text, unsigned most) {
  bool ok = false;
  const unsigned value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toUInt(&ok, 16)
                                                                                    : text.toUInt(&ok, 10);
  if (!ok || value > most) return std::nullopt;
  return value;
}

}  // namespace

// Splits on runs of whitespace and commas and skips empty parts, so "0x30, 0x0a" and " 0x30 0x0a "
// both give {0x30, 0x0a}. A single bad part fails the whole list, while empty text gives an empty
// vector rather than none.
std::optional<std::vector<std::uint8_t>> parseBytes(const QString& text) {
  std::vector<std::uint8_t> bytes;
  static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
  for (const QString& part : text.split(separators, Qt::SkipEmptyParts)) {
    const auto value = parseNumber(part, 255);
    if (!value) return std::nullopt;
    bytes.push_back(std::uint8_t(*value));
  }
  return bytes;
}

RegisterPanel::RegisterPanel(BoardTurns& boardTurns, QWidget* parent)
    : QWidget(parent), boardTurns_(boardTurns) {
  device_ = new QLineEdit(QStringLiteral("0x36"), this);
  device_->setObjectName(QStringLiteral("i2cDevice"));
  register_ = new QLineEdit(QStringLiteral("0x30 0x0a"), this);
  register_->setObjectName(QStringLiteral("i2cRegister"));
  values_ = new QLineEdit(this);
  values_->setObjectName(QStringLiteral("i2cValues"));
  values_->setPlaceholderText(tr("bytes to write, e.g. 0x56 0x00"));
  count_ = new QSpinBox(this);
  count_->setObjectName(QStringLiteral("i2cCount"));
  count_->setRange(1, 256);
  count_->setValue(2);
  readButton_ = new QPushButton(tr("&Read"), this);
  readButton_->setObjectName(QStringLiteral("i2cRead"));
  writeButton_ = new QPushButton(tr("&Write"), this);
  writeButton_->setObjectName(QStringLiteral("i2cWrite"));
  setKeyHint(readButton_, tr("Read the register: as many bytes as Bytes to read"));
  setKeyHint(writeButton_, tr("Write the values to the register"));
  result_ = new QLabel(this);
  result_->setObjectName(QStringLiteral("i2cResult"));
  result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  result_->setWordWrap(true);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(readButton_);
  buttons->addWidget(writeButton_);
  buttons->addStretch();
  auto* form = new QFormLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  form->addRow(tr("Device address"), device_);
  form->addRow(tr("Register bytes"), register_);
  form->addRow(tr("Values to write"), values_);
  form->addRow(tr("Bytes to read"), count_);
  form->addRow(buttons);
  form->addRow(result_);
  connect(readButton_, &QPushButton::clicked, this, &RegisterPanel::read);
  connect(writeButton_, &QPushButton::clicked, this, &RegisterPanel::write);
  // With no board yet, both buttons start disabled.
  setBoard(-1);
}

void RegisterPanel::setBoard(int board) {
  board_ = board;
  readButton_->setEnabled(board >= 0);
  writeButton_->setEnabled(board >= 0);
}

// Shared by read() and write(). The address field is trimmed and must lie in 0..0xFFFF. The
// register field may be empty, which gives no register bytes. On failure the bad text is shown and
// none is returned.
std::optional<RegisterPanel::Target> RegisterPanel::target() {
  Target t;
  const auto address = parseNumber(device_->text().trimmed(), 0xFFFF);
  if (!address) {
    setResult(tr("bad device address \"%1\" (0 to 0xffff)").arg(device_->text()));
    return std::nullopt;
  }
  t.address = int(*address);
  const auto reg = parseBytes(register_->text());
  if (!reg) {
    setResult(tr("bad register bytes \"%1\" (each 0 to 255 or 0x00 to 0xff)").arg(register_->text()));
    return std::nullopt;
  }
  t.reg = *reg;
  return t;
}

bool RegisterPanel::read() {
  if (board_ < 0) return false;
  const auto t = target();
  if (!t) return false;
  if (t->reg.size() > 254) {
    setResult(tr("at most 254 register bytes"));
    return false;
  }
  // The library takes the register bytes as a text list.
  QStringList list;
  // Each byte becomes "0x" plus two hex digits, joined by commas: {0x30, 0x0a} gives "0x30,0x0a",
  // and no register bytes give empty text.
  for (std::uint8_t b : t->reg) list << QStringLiteral("0x%1").arg(b, 2, 16, QLatin1Char('0'));
  QByteArray text = list.join(QLatin1Char(',')).toLatin1();
  // The buffer holds exactly the count asked for; the spin box keeps that count between 1 and 256.
  std::vector<std::uint8_t> data(std::size_t(count_->value()));
  int result;
  {
    std::lock_guard access(boardTurns_);
    result = I2cRawDataRead(board_, 1, t->address, text.data(), count_->value(), data.data());
  }
  // A read counts as done only when the result equals the count asked for. Any other value,
  // including a smaller count, is reported with its text.
  if (result != count_->value()) {
    setResult(tr("i2c read 0x%1: failed (result %2: %3)")
                  .arg(t->address, 2, 16, QLatin1Char('0'))
                  .arg(result)
                  .arg(i2cResultText(result)));
    return false;
  }
  // The " at ..." part appears only when register bytes were given.
  QString where = t->reg.empty() ? QString() : tr(" at %1").arg(hexBytes(t->reg));
  setResult(tr("i2c read 0x%1%2: %3").arg(t->address, 2, 16, QLatin1Char('0')).arg(where, hexBytes(data)));
  return true;
}

bool RegisterPanel::write() {
  if (board_ < 0) return false;
  const auto t = target();
  if (!t) return false;
  const auto values = parseBytes(values_->text());
  if (!values || values->empty()) {
    setResult(tr("give the values to write (each 0 to 255 or 0x00 to 0xff)"));
    return false;
  }
  // The register bytes go first and the values follow in one buffer: register {0x30, 0x0a} with
  // values {0x56, 0x00} sends 30 0a 56 00.
  std::vector<std::uint8_t> bytes = t->reg;
  bytes.insert(bytes.end(), values->begin(), values->end());
  // The 256-byte limit counts the register bytes together with the values.
  if (bytes.size() > 256) {
    setResult(tr("at most 256 bytes with the register bytes"));
    return false;
  }
  int result;
  {
    std::lock_guard access(boardTurns_);
    result = I2cRawDataWrite2(board_, 0, t->address, bytes.data(), int(bytes.size()));
  }
  // Unlike read(), a write succeeds only when the result is 0.
  if (result != 0) {
    setResult(tr("i2c write 0x%1: failed (result %2: %3)")
                  .arg(t->address, 2, 16, QLatin1Char('0'))
                  .arg(result)
                  .arg(i2cResultText(result)));
    return false;
  }
  // The message lists every byte sent, register bytes included.
  setResult(tr("i2c write 0x%1: %2 written").arg(t->address, 2, 16, QLatin1Char('0')).arg(hexBytes(bytes)));
  return true;
}

void RegisterPanel::setResult(const QString& text) {
  result_->setText(text);
  emit statusChanged(text);
}

}  // namespace varlo::viewer
