#include "progress.h"

#include "platform.h"

// Terminal width when the system can't tell.
constexpr size_t default_columns = 80;

void progress_begin(Progress &progress, FILE *stream, bool wanted)
{
    progress.stream = wanted && is_terminal(stream) ? stream : nullptr;
    progress.start = progress.last = std::chrono::steady_clock::now();
    progress.shown = false;
    progress.last_width = 0;
    progress.current.clear();
    if (progress.stream != nullptr) {
        progress.columns = terminal_columns(stream);
        if (progress.columns == 0)
            progress.columns = default_columns;
    }
}

// Counted as taking two columns: the wide and full-width blocks, and
// everything above them (emoji); a guess on the safe side, since a line that
// is too long wraps and one a little short only ends early.
static size_t columns_of(unsigned code_point)
{
    return code_point >= 0x1100 ? 2 : 1;
}

// Decodes the code point that starts at text[at] and moves at past it.
static unsigned next_code_point(const std::string &text, size_t &at)
{
    unsigned char lead = static_cast<unsigned char>(text[at++]);
    int more = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
    unsigned value = more == 0 ? lead : lead & (0x3f >> more);
    for (; more > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80; --more)
        value = value << 6 | (static_cast<unsigned char>(text[at++]) & 0x3f);
    return value;
}

size_t text_columns(const std::string &utf8)
{
    size_t columns = 0;
    for (size_t at = 0; at < utf8.size();)
        columns += columns_of(next_code_point(utf8, at));
    return columns;
}

// The end of text that fits in width columns, "..." first when cut.
static std::string tail_within(const std::string &text, size_t width)
{
    if (text_columns(text) <= width)
        return text;
    if (width <= 3)
        return std::string();
    size_t at = 0, left = text_columns(text);
    while (at < text.size() && left > width - 3)
        left -= columns_of(next_code_point(text, at));
    return "..." + text.substr(at);
}

// The beginning of text that fits in width columns.
static std::string head_within(const std::string &text, size_t width)
{
    size_t at = 0, used = 0;
    while (at < text.size()) {
        size_t from = at;
        size_t columns = columns_of(next_code_point(text, at));
        if (used + columns > width)
            return text.substr(0, from);
        used += columns;
    }
    return text;
}

static std::string time_text(double seconds)
{
    unsigned long long whole = static_cast<unsigned long long>(seconds + 0.5);
    char text[48];
    if (whole >= 3600)
        snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
    else
        snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
    return text;
}

std::string progress_line(unsigned long long done, unsigned long long total, double seconds,
                          const std::string &current, size_t width)
{
    const double mib = 1024.0 * 1024.0;
    double rate = seconds > 0 ? done / seconds : 0;
    unsigned percent = total > 0 ? static_cast<unsigned>(done * 100 / total) : 100;
    // The time left at the rate so far; unknown until something is done.
    std::string left = rate > 0 ? time_text((total > done ? total - done : 0) / rate) : "-:--";
    char fixed[160];
    snprintf(fixed, sizeof fixed, "compressing: %.1f of %.1f MiB (%u%%), %.1f MiB/s, %s left", done / mib,
             total / mib, percent, rate / mib, left.c_str());
    std::string line = fixed;
    size_t room = width > 0 ? width - 1 : 0;
    if (text_columns(line) >= room)
        return head_within(line, room);
    // The name's end tells most where a file is; a few columns are too few.
    size_t spare = room - text_columns(line);
    std::string name = spare > 2 ? tail_within(current, spare - 2) : std::string();
    if (!name.empty() && (name == current || text_columns(name) >= 8))
        line += ", " + name;
    return line;
}

void progress_update(Progress &progress, unsigned long long done, unsigned long long total, bool force)
{
    if (progress.stream == nullptr)
        return;
    auto now = std::chrono::steady_clock::now();
    if (!force && progress.shown && now - progress.last < std::chrono::milliseconds(200))
        return;
    progress.last = now;
    progress.shown = true;
    double seconds = std::chrono::duration<double>(now - progress.start).count();
    std::string line = progress_line(done, total, seconds, progress.current, progress.columns);
    size_t width = text_columns(line);
    // Spaces over what is left of a longer line before.
    std::string text = "\r" + line + std::string(progress.last_width > width ? progress.last_width - width : 0, ' ');
    progress.last_width = width;
    write_terminal(progress.stream, text);
}

void progress_end(Progress &progress)
{
    if (progress.stream != nullptr && progress.shown)
        write_terminal(progress.stream, "\r" + std::string(progress.last_width, ' ') + "\r");
    progress.stream = nullptr;
}
