// The once-a-second path: the date-time text form and the whole tick.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string_view>

#include "app/shell.hpp"
#include "clock/date_time.hpp"
#include "platform/gtk/window/local_clock.hpp"
#include "tests/recording_platform.hpp"

namespace {

using nubeko::testing::RecordingPlatform;

// Texts from the heap, as the program makes them; memory never runs out here.
class HeapTexts final : public nubeko::TextAllocator {
public:
    void* obtain(std::size_t bytes) override { return std::malloc(bytes); }
    [[noreturn]] void out_of_memory(std::string_view) override { std::abort(); }
};

void date_time_to_text(benchmark::State& state) {
    HeapTexts texts;
    double value = 42391.647511574;
    for (auto _ : state) {
        nubeko::Text text = nubeko::date_time_to_text(texts, value);
        benchmark::DoNotOptimize(text.c_str());
        value += 1.0 / 86400.0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(date_time_to_text);

// The Linux program's clock read with its zone check, against the same read
// without it; the zone from the system's file (TZ unset), as on most desktops.
void local_clock(benchmark::State& state) {
    unsetenv("TZ");
    const bool zone_check = state.range(0) != 0;
    for (auto _ : state) {
        if (zone_check) {
            benchmark::DoNotOptimize(nubeko::gtk::read_local_clock());
        } else {
            const std::time_t now = std::time(nullptr);
            std::tm t{};
            benchmark::DoNotOptimize(localtime_r(&now, &t));
        }
    }
    state.SetLabel(zone_check ? "tzset, localtime_r" : "localtime_r only");
}
BENCHMARK(local_clock)->Arg(1)->Arg(0);

// Reading the clock, the text form, joining, the caption write and both
// releases, against the recording platform: on its fixed clock, and on the
// Linux program's wall clock with the zone check.
void tick(benchmark::State& state) {
    unsetenv("TZ");
    const bool wall_clock = state.range(0) != 0;
    RecordingPlatform platform;
    nubeko::Shell shell(platform);
    platform.in_event_loop = [&](RecordingPlatform& p) {
        for (auto _ : state) {
            if (wall_clock) p.now = nubeko::gtk::read_local_clock();
            p.expire_countdown();
            p.log.clear();
        }
        p.press(nubeko::Key::escape);
    };
    shell.start(nubeko::built_in_window_description(), nubeko::program_routines());
    shell.orderly_stop();
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(wall_clock ? "wall clock" : "fixed clock");
}
BENCHMARK(tick)->Arg(0)->Arg(1);

}  // namespace
