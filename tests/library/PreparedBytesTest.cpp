#include "library/PreparedBytes.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using tarvelo::PreparedBytes;

namespace
{
std::string asText (const std::vector<std::byte>& bytes)
{
    return std::string (reinterpret_cast<const char*> (bytes.data()), bytes.size());
}

PreparedBytes::Text text (std::string s) { return std::make_shared<const std::string> (std::move (s)); }

bool readyWithin60s (const PreparedBytes& bytes, const PreparedBytes::Text& t)
{
    return tarvelo::test::pumpMessagesUntil ([&] { return bytes.isReady (t); }, 60000);
}
} // namespace

TEST (PreparedBytes, HandsOutCopiesOfTheTextAskedForMadeAheadWhenTheyCan)
{
    PreparedBytes bytes;
    const auto first = text (std::string (3 << 20, 'a') + "end");
    const auto second = text ("second");

    EXPECT_EQ (asText (bytes.take (first)), *first) << "nothing prepared yet: copied on the spot";
    ASSERT_TRUE (readyWithin60s (bytes, first)) << "the next copy is made after a hand-out";
    EXPECT_EQ (asText (bytes.take (first)), *first);

    // Another text gets its own bytes while a copy of the first is ready.
    ASSERT_TRUE (readyWithin60s (bytes, first));
    EXPECT_EQ (asText (bytes.take (second)), "second");
    ASSERT_TRUE (readyWithin60s (bytes, second));
    EXPECT_FALSE (bytes.isReady (first));
    EXPECT_EQ (asText (bytes.take (text ("second"))), "second");

    // Bytes a scan made are kept as they are.
    const auto third = text ("third");
    bytes.adopt (third, PreparedBytes::copyOf (*third));
    EXPECT_TRUE (bytes.isReady (third));
    EXPECT_EQ (asText (bytes.take (third)), "third");

    EXPECT_TRUE (bytes.take (nullptr).empty());
}

// Under ThreadSanitizer (scripts/sanitize.sh thread): hand-outs and new texts while copies are
// made, then destruction with one under way.
TEST (PreparedBytes, KeepsUpWithNewTextsWhileCopying)
{
    std::vector<PreparedBytes::Text> texts;
    for (int i = 0; i < 4; ++i)
        texts.push_back (text (std::string ((size_t) (1 << 20) * (size_t) (i + 1), (char) ('a' + i))));

    {
        PreparedBytes bytes;
        for (int round = 0; round < 200; ++round)
        {
            const auto& t = texts[(size_t) (round / 7) % texts.size()];
            if (round % 5 == 0)
                bytes.prepare (texts[(size_t) round % texts.size()]);
            const auto copy = bytes.take (t);
            ASSERT_EQ (copy.size(), t->size()) << round;
            ASSERT_EQ (copy.front(), std::byte (t->front())) << round;
            ASSERT_EQ (copy.back(), std::byte (t->back())) << round;
        }
    }

    PreparedBytes closing;
    closing.prepare (texts.back()); // destroyed while it copies: the destructor waits
}
