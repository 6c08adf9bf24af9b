/*
 * Checks that each of the four name tables maps every index in its range to a non-empty name that
 * maps back to the same index, gives an empty name just outside the range and -1 for an unknown
 * name, and that chosen entries keep their exact spelling.
 */
#include "modules/framework/ModuleNameTable.h"

#include <gtest/gtest.h>

TEST(ModuleNameTableTest, EveryTableRoundTripsAndKeepsItsSpelling)
{
    // Pairs a table's size with its index-to-name and name-to-index functions, so one loop covers
    // all four tables.
    struct Table {
        int count;
        std::wstring (*name)(int);
        int (*index)(std::wstring_view);
    };
    for (const Table& t : {Table {39, ModuleNameTable::ModuleTypeName, ModuleNameTable::ModuleTypeFromName},
                           Table {7, ModuleNameTable::FunctionTypeName, ModuleNameTable::FunctionTypeFromName},
                           Table {11, ModuleNameTable::CategoryName, ModuleNameTable::CategoryFromName},
                           Table {32, ModuleNameTable::PageName, ModuleNameTable::PageFromName}}) {
        for (int i = 0; i < t.count; ++i) {
            const std::wstring name = t.name(i);
            ASSERT_FALSE(name.empty()) << i;
            EXPECT_EQ(t.index(name), i);
        }
        // Both neighbours of the range must give an empty name; for the module types these are -1
        // and 39.
        EXPECT_EQ(t.name(-1), L"");
        EXPECT_EQ(t.name(t.count), L"");
        EXPECT_EQ(t.index(L"nothing"), -1);
    }
    // The round trip cannot catch a changed spelling, since name and index come from the same
    // table, so these entries are pinned literally.
    EXPECT_EQ(ModuleNameTable::ModuleTypeName(19), L"VoluemLED");
    EXPECT_EQ(ModuleNameTable::ModuleTypeName(27), L"OutdoorPlus");
    EXPECT_EQ(ModuleNameTable::ModuleTypeName(38), L"PerformanceMode");
    EXPECT_EQ(ModuleNameTable::FunctionTypeName(6), L"CustomData");
    EXPECT_EQ(ModuleNameTable::CategoryName(9), L"FlowLnk");
    EXPECT_EQ(ModuleNameTable::PageName(9), L"MaxPerformanceBmi01");
    EXPECT_EQ(ModuleNameTable::PageName(31), L"Info");
    EXPECT_EQ(ModuleNameTable::ModuleTypeFromName(L"voluemled"), -1);  // exact match only
}
