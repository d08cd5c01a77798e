#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "loader/internal/TableThread.h"
#include "tables/TaldoLoaderTabellenUnit.h"

namespace {

// What a span raised reaches its caller as it was raised (its type and text), and the caller may
// change it, as a client thread puts its device id before the text, while the table thread goes
// on with the next span: the raised object belongs to the caller alone by then (ThreadSanitizer
// sees every access).
TEST(TableThread, WhatASpanRaisedBelongsToItsCallerAlone) {
    loader_internal::TableThread spans;
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&spans, c] {
            for (int round = 0; round < 200; ++round) {
                try {
                    spans.Run([&] {
                        if (round % 2) throw ETableAccess("Tabelle in Benutzung");
                    });
                    EXPECT_EQ(round % 2, 0);
                } catch (Exception& e) {
                    EXPECT_TRUE(dynamic_cast<ETableAccess*>(&e));
                    EXPECT_EQ(e.Message, "Tabelle in Benutzung");
                    e.Message = std::to_string(c) + " - " + e.Message;
                }
            }
        });
    for (auto& caller : callers) caller.join();
}

}  // namespace
