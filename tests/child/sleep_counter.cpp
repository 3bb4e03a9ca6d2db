/*
 * Points the executable's import slots for Sleep at a wrapper that records the calls of one chosen
 * thread and then really sleeps. Install first, then reset on the thread to be measured, then read
 * the counts. Until a reset counting_thread is 0, an id no thread has, so nothing is counted.
 */
#include "tests/child/sleep_counter.h"

#include <windows.h>

#include <string.h>

#include <gtest/gtest.h>

static void(WINAPI *real_sleep)(DWORD) = nullptr;
static DWORD counting_thread = 0;
static int calls = 0;
static DWORD lengths[64];

static void WINAPI counting_sleep(DWORD ms)
{
    if (GetCurrentThreadId() == counting_thread) {
        // Lengths past the 64th are dropped, while calls goes on counting.
        if (calls < 64)
            lengths[calls] = ms;
        ++calls;
    }
    real_sleep(ms);
}

void install_sleep_counter()
{
    if (real_sleep != nullptr)
        return;
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    // Set before a slot is patched, since counting_sleep calls through it.
    real_sleep =
        reinterpret_cast<void(WINAPI *)(DWORD)>(reinterpret_cast<void *>(GetProcAddress(kernel32, "Sleep")));
    auto *base = reinterpret_cast<unsigned char *>(GetModuleHandleW(nullptr));
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int patched = 0;
    for (auto *imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); imp->Name; ++imp) {
        // The two arrays run in parallel: names still tells what was imported, slots holds the
        // address that calls go through.
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto *by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<char *>(by_name->Name), "Sleep") != 0)
                continue;
            DWORD old = 0;
            // The slot's page may be read-only, so it is made writable for this one store.
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(&counting_sleep);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            ++patched;
        }
    }
    ASSERT_GT(patched, 0) << "no import of Sleep to count";
}

void reset_sleep_counter()
{
    counting_thread = GetCurrentThreadId();
    // Old lengths need no clearing, as sleeps_not_of stops at calls.
    calls = 0;
}

int counted_sleeps()
{
    return calls;
}

int sleeps_not_of(unsigned long ms)
{
    int other = 0;
    // With 50, 50 and 10 recorded and ms 50, other ends as 1.
    for (int i = 0; i < calls && i < 64; ++i)
        other += lengths[i] != ms;
    return other;
}
