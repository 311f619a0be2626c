// A dark desktop theme's colours, as Adwaita dark gives them, whose check box frames are
// barely darker than the window: the hard case for the window's contrast.
#pragma once

#include <QColor>
#include <QPalette>

inline QPalette DarkPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(49, 49, 49));
  palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xec));
  palette.setColor(QPalette::Base, QColor(36, 36, 36));
  palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xec));
  palette.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
  palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xec));
  palette.setColor(QPalette::Highlight, QColor(0x15, 0x53, 0x9e));
  palette.setColor(QPalette::HighlightedText, QColor(Qt::white));
  return palette;
}
