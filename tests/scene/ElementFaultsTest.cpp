// The memory of reported faults: each fault of an element is reported once until it changes,
// and nothing is remembered for elements that are gone.
#include <quorvel/connector/ElementFaults.h>

#include <gtest/gtest.h>

#include <string>

using namespace QuorvelOmniverseConnector;

TEST(ElementFaults, EachFaultIsReportedOnceUntilItChanges) {
    ElementFaults faults;
    EXPECT_TRUE(faults.report("/e1", "qv:color", 1));
    EXPECT_FALSE(faults.report("/e1", "qv:color", 2));
    EXPECT_TRUE(faults.report("/e1", "qv:size", 2));   // another attribute
    EXPECT_TRUE(faults.report("/e2", "qv:color", 2));  // another element
    EXPECT_EQ(faults.size(), 2u);

    faults.resolve("/e1", "qv:color");  // found now
    EXPECT_FALSE(faults.report("/e1", "qv:size", 3));
    EXPECT_TRUE(faults.report("/e1", "qv:color", 3));  // and lost again
    faults.resolve("/e3", "qv:color");                 // never reported: nothing happens

    faults.forget("/e1");  // retired
    EXPECT_EQ(faults.size(), 1u);
    EXPECT_TRUE(faults.report("/e1", "qv:size", 4));

    // A full frame 4 mentioned /e1 only: /e2, last seen in frame 2, is gone.
    faults.forgetAllBut(4);
    EXPECT_EQ(faults.size(), 1u);
    EXPECT_TRUE(faults.report("/e2", "qv:color", 5));
    faults.resolve("/e2", "qv:color");
    faults.resolve("/e1", "qv:size");
    EXPECT_EQ(faults.size(), 0u) << "an element without faults is not kept";
}

TEST(ElementFaults, MemoryIsBounded) {
    ElementFaults faults;
    for (size_t i = 0; i < ElementFaults::kMaxElements; ++i) {
        ASSERT_TRUE(faults.report("/e" + std::to_string(i), "a", 1));
    }
    // Full: further elements are not reported (nor remembered); known ones still are.
    EXPECT_FALSE(faults.report("/beyond", "a", 1));
    EXPECT_TRUE(faults.report("/e0", "b", 1));
    EXPECT_EQ(faults.size(), ElementFaults::kMaxElements);
    faults.clear();
    EXPECT_TRUE(faults.report("/beyond", "a", 1));
}
