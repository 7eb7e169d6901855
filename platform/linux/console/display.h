// The PC's text screen as a service: the codes drawn at the cursor, for the echo and for anyone
// else who draws. Linux: the controlling terminal (/dev/tty, else standard input when it is a
// terminal open for writing), never standard output; the bytes are screen.h's.
// Differs: with no terminal at all nothing is drawn; a terminal that goes away stops the drawing;
// while the program is not in its terminal's foreground process group (a background job) nothing
// is drawn, and it is never stopped for drawing. A paused terminal's write gives up once the grace
// has run out (a signal or ESC read meanwhile, keyboard.h); the keyboard is read while it waits.
//
//   start_display()     starts the runtime, opens the terminal, reads its width, the locale and
//                       the code page;
//                       registers whether the cursor is mid-line, for messages, and, for every
//                       way out, a return to the left edge of an empty row when it is; once
//   display_present()   -> true while there is a terminal to draw on, in the foreground
//   clear_display()     clears the screen, cursor to the top-left corner; returns nothing
//   draw_code(code)     draws code at the cursor, as render_code says; returns nothing
#pragma once

#include <cstdint>

namespace platform {

void start_display();
bool display_present();
void clear_display();
void draw_code(std::uint8_t code);

}  // namespace platform
