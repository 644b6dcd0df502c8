#pragma once
// Reading and writing a sensor register over I2C, as `varlo i2c` does: the
// device address, the register address bytes, and the values to write or
// the count to read.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

#include <cstdint>
#include <mutex>

#include "viewer/board_turns.h"
#include <optional>
#include <vector>

namespace varlo::viewer {

// Numbers separated by spaces or commas, each 0..255 (decimal or 0x hex);
// none when one is not such a number.
std::optional<std::vector<std::uint8_t>> parseBytes(const QString& text);

class RegisterPanel : public QWidget {
  Q_OBJECT
 public:
  explicit RegisterPanel(BoardTurns& boardTurns, QWidget* parent = nullptr);

  void setBoard(int board);

  // Reads `count` bytes from the register; true when read (shown in result()).
  bool read();
  // Writes the values from the register on.
  bool write();
  QString result() const { return result_->text(); }

  QLineEdit* deviceField() const { return device_; }
  QLineEdit* registerField() const { return register_; }
  QLineEdit* valuesField() const { return values_; }
  QSpinBox* countField() const { return count_; }

 signals:
  void statusChanged(const QString& text);

 private:
  struct Target {
    int address = 0;
    std::vector<std::uint8_t> reg;
  };
  std::optional<Target> target();
  void setResult(const QString& text);

  BoardTurns& boardTurns_;
  int board_ = -1;
  QLineEdit* device_;
  QLineEdit* register_;
  QLineEdit* values_;
  QSpinBox* count_;
  QPushButton* readButton_;
  QPushButton* writeButton_;
  QLabel* result_;
};

}  // namespace varlo::viewer
