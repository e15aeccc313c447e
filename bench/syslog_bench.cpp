// Cost of the datagram text and of creating a message object, whose
// construction looks up the local address anew every time.
#include <string>

#include <benchmark/benchmark.h>

#include "net/stack.h"
#include "syslog/message.h"

namespace lumbrelle {
namespace {

// Keeps the socket stack up as the window's clients do while it runs, so
// the figures do not include bringing it up for every message.
class StackHolder : public TIdComponent {};

void BM_ComposeText(benchmark::State& state) {
    StackHolder stack;
    TIdSysLogMessage message;
    message.Msg().SetText(std::string(static_cast<std::size_t>(state.range(0)), 'm'));
    message.SetMessageTime(CurrentClock().Now());
    for (auto _ : state) {
        benchmark::DoNotOptimize(message.ComposeText());
    }
    state.SetLabel(std::to_string(state.range(0)) + "-byte text");
}
BENCHMARK(BM_ComposeText)->Arg(3)->Arg(60)->Arg(2000);

void BM_CreateMessage(benchmark::State& state) {
    StackHolder stack;
    for (auto _ : state) {
        TIdSysLogMessage message;
        benchmark::DoNotOptimize(message.Hostname().data());
    }
}
BENCHMARK(BM_CreateMessage);

// Without any live network component each creation also brings the stack
// up and down around its lookup.
void BM_CreateMessageWithoutStack(benchmark::State& state) {
    for (auto _ : state) {
        TIdSysLogMessage message;
        benchmark::DoNotOptimize(message.Hostname().data());
    }
}
BENCHMARK(BM_CreateMessageWithoutStack);

void BM_LocalAddress(benchmark::State& state) {
    StackHolder stack;
    for (auto _ : state) benchmark::DoNotOptimize(LocalAddress());
}
BENCHMARK(BM_LocalAddress);

}  // namespace
}  // namespace lumbrelle

BENCHMARK_MAIN();
