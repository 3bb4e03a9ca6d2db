#include "progress.h"

#include "platform.h"

void progress_begin(Progress &progress, FILE *stream, bool wanted)
{
    progress.stream = wanted && is_terminal(stream) ? stream : nullptr;
    progress.start = progress.last = std::chrono::steady_clock::now();
    progress.shown = false;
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
    const double mib = 1024.0 * 1024.0;
    double rate = seconds > 0 ? done / mib / seconds : 0;
    unsigned percent = total > 0 ? static_cast<unsigned>(done * 100 / total) : 100;
    fprintf(progress.stream, "\rcompressing: %.1f of %.1f MiB (%u%%), %.1f MiB/s\033[K", done / mib, total / mib,
            percent, rate);
    fflush(progress.stream);
}

void progress_end(Progress &progress)
{
    if (progress.stream != nullptr && progress.shown) {
        fputs("\r\033[K", progress.stream);
        fflush(progress.stream);
    }
    progress.stream = nullptr;
}
