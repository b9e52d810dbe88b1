/*
 * Drives a list with room for two items in place through inserts, erases and growth, and compares
 * its whole contents with a plain vector after each group of edits.
 */
#include "platform/SmallList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

using namespace tw;

namespace {

// Copies the list through its iterators so that one assertion covers both length and order.
std::vector<int> Items(const TSmallList<int, 2>& list) { return {list.begin(), list.end()}; }

} // namespace

// Past the items held in place the list moves to the heap and keeps order through every edit.
TEST(SmallList, EditsKeepTheOrderInPlaceAndPastIt)
{
    TSmallList<int, 2> list;
    EXPECT_TRUE(list.empty());
    list.push_back(1);
    list.push_back(2);
    EXPECT_EQ(Items(list), (std::vector<int>{1, 2}));
    list.insert(list.begin(), 0);
    list.push_back(3);
    list.insert(list.begin() + 2, 9);
    EXPECT_EQ(Items(list), (std::vector<int>{0, 1, 9, 2, 3}));
    list.erase(list.begin() + 2);
    // remove moves the kept items forward and returns their new end; erase then cuts the leftover
    // tail, turning 0 1 2 3 into 1 2 3.
    list.erase(std::remove(list.begin(), list.end(), 0), list.end());
    EXPECT_EQ(Items(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.back(), 3);
    EXPECT_EQ(list.at(1), 2);
    EXPECT_THROW(list.at(3), std::out_of_range);
    list.pop_back();
    list.insert(list.end(), 7);
    EXPECT_EQ(Items(list), (std::vector<int>{1, 2, 7}));
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    list.reserve(40);
    for (int i = 0; i < 40; ++i) list.push_back(i);
    EXPECT_EQ(list[39], 39);
}
