// The PC's text screen as the echo draws on it: the codes drawn at the cursor with putch.
// Linux: the controlling terminal's output (terminal_output.h), shared with standard output when
// that is the same terminal, so both move one cursor; the bytes are screen.h's.
// Differs: with no terminal at all nothing is drawn; a terminal that goes away stops the drawing;
// while the program is not in its terminal's foreground process group (a background job) nothing
// is drawn, and it is never stopped for drawing. A paused terminal's write gives up once the grace
// has run out (a signal or ESC read meanwhile, keyboard.h); the keyboard is read while it waits.
//
//   start_display()     opens the terminal, reads its width, the locale and the code page; once
//   display_present()   -> true while there is a terminal to draw on, in the foreground
//   clear_display()     clears the screen, cursor to the top-left corner; returns nothing
//   draw_code(code)     draws code at the cursor, as render_code says in putch's way, written out
//                       before the next wait at the latest (a key echoed goes out on the line
//                       first); returns nothing
#pragma once

#include <cstdint>

namespace platform {

void start_display();
bool display_present();
void clear_display();
void draw_code(std::uint8_t code);

}  // namespace platform
