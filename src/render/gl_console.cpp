// The console on screen: the dropped panel over its background with the stored rows
// and the scroll-back marks, the input line with its blinking cursor, and the notify
// lines with the chat line at the top of the screen. The rows themselves and the
// input line's text belong to the console (console/console.cpp, console/keys.cpp).
#include "render/render.h"

#include "console/console.h"
#include "platform/platform.h"

int con_shown_lines;
int con_notifylines;

namespace {

constexpr int CURSOR_OVERWRITE = 11;  // the cursor glyph while typing overwrites
constexpr int CURSOR_INSERT = 141;    // and while it inserts
constexpr int CHAT_CURSOR = 10;       // the chat cursor blinks between 10 and 11
constexpr float BLINKS_PER_SECOND = 4;

bool BlinkOn() { return (static_cast<int>(host_realtime * BLINKS_PER_SECOND) & 1) != 0; }

Cvar* NotifyTime() {
    static Cvar* notify_time;
    if (!notify_time) notify_time = Cvar_Lookup("con_notifytime");
    return notify_time;
}

// True when the line index names a stored row still in the ring.
bool RowKept(int line) { return line >= 0 && line > con_line_index - con_line_total && line <= con_line_index; }

}  // namespace

void Con_DrawPanel(int lines, bool draw_input) {
    if (lines <= 0 || !con_ready || con_columns <= 0) return;
    Draw_ConsoleBack(lines);
    con_shown_lines = lines;

    // The text area ends 16 pixels above the bottom, where the input line goes.
    int rows = (lines - 16) / 8;
    int y = lines - 16 - rows * 8;
    int bottom = con_line_index - con_scroll_back;
    int text_rows = con_scroll_back > 0 ? rows - 2 : rows;
    for (int i = 0; i < text_rows; ++i, y += 8) {
        int line = bottom - (text_rows - 1 - i);
        if (y < -7 || !RowKept(line)) continue;
        Draw_ConsoleText(8, y, Con_Row(line), con_columns);
    }
    if (con_scroll_back > 0 && rows >= 2) {
        int marks_y = lines - 16 - 8;
        for (int x = 0; x < con_columns; x += 4) Draw_Char((x + 1) * 8, marks_y, '^');
    }
    if (draw_input) Con_DrawEditLine();
}

void Con_DrawEditLine() {
    if (key_dest != key_console && !con_forcedup) return;
    if (con_columns <= 0) return;
    char line[KEY_LINE_SIZE + 1];
    const char* edit = Key_EditLine();
    int length = Str_CopyBounded(line, edit, sizeof line);
    for (int i = length; i < KEY_LINE_SIZE; ++i) line[i] = ' ';
    line[KEY_LINE_SIZE] = 0;
    int cursor = Key_EditCursor();
    if (cursor < 0) cursor = 0;
    if (cursor >= KEY_LINE_SIZE) cursor = KEY_LINE_SIZE - 1;
    if (BlinkOn()) line[cursor] = static_cast<char>(Key_InsertMode() ? CURSOR_INSERT : CURSOR_OVERWRITE);
    // A cursor past the visible width shifts the line so that it sits in the last column.
    int first = cursor >= con_columns ? cursor - con_columns + 1 : 0;
    int y = con_shown_lines - 16;
    for (int i = 0; i < con_columns && first + i < KEY_LINE_SIZE; ++i) {
        Draw_Char(8 + i * 8, y, static_cast<unsigned char>(line[first + i]));
    }
}

void Con_DrawNotifyLines() {
    int y = 0;
    if (con_ready && con_columns > 0) {
        Cvar* notify_time = NotifyTime();
        float keep = notify_time ? notify_time->value : 3;
        for (int line = con_line_index - (CON_NOTIFY_LINES - 1); line <= con_line_index; ++line) {
            if (line < 0) continue;
            float when = con_notify_times[line % CON_NOTIFY_LINES];
            if (when == 0 || host_realtime - when > keep) continue;
            Draw_ConsoleText(8, y, Con_Row(line), con_columns);
            y += 8;
        }
    }
    if (key_dest == key_message) {
        const char* prompt = chat_team ? "say_team:" : "say:";
        Draw_Text(8, y, prompt);
        int x = (Str_Length(prompt) + 2) * 8;
        const char* text = Key_ChatText();
        // A message wider than the screen shows its end.
        int room = vid.width / 8 - (Str_Length(prompt) + 2) - 1;
        int length = Str_Length(text);
        if (room > 0 && length > room) text += length - room;
        for (; *text; ++text, x += 8) Draw_Char(x, y, static_cast<unsigned char>(*text));
        Draw_Char(x, y, CHAT_CURSOR + (BlinkOn() ? 1 : 0));
        y += 8;
    }
    if (y > con_notifylines) con_notifylines = y;
}
