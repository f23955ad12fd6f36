#pragma once

// Where escl_scanner draws a page's number, in millimetres from the page's top left corner.
// The test support (tests/support/escl_scanner.cpp) reads the number back with the same
// values.

namespace vestla::escl::layout {

// The page number in binary, most significant bit first: a black cell is 1, a white cell
// with a thin frame is 0.
inline constexpr int NumberBits = 10;
inline constexpr double CellLeft = 15;
inline constexpr double CellTop = 20;
inline constexpr double CellWidth = 15;
inline constexpr double CellHeight = 20;
inline constexpr double CellStep = 18;

// As many thin bars as the page number (at most MaxBars), for a person looking at it.
inline constexpr int MaxBars = 40;
inline constexpr double BarTop = 45;
inline constexpr double BarHeight = 15;
inline constexpr double BarWidth = 2.5;
inline constexpr double BarStep = 4.5;

// The page the device scans: A4.
inline constexpr double PageWidth = 210;
inline constexpr double PageHeight = 297;

} // namespace vestla::escl::layout
