/*
 * Fills the model with window records and compares the rows it shows, in order, with the expected
 * list. The checks cover merging windows by executable, sorting, refilling and reading past the
 * ends.
 */
#include "apps/AppListModel.h"

#include <gtest/gtest.h>

namespace {

std::vector<AppWindowRecord> records(std::initializer_list<const char*> executables)
{
    std::vector<AppWindowRecord> list;
    // Each window gets its own pid, so repeated names stand for several windows of one executable
    // rather than one window listed twice.
    std::uint32_t pid = 100;
    for (const char* name : executables)
        list.push_back({pid++, name, std::string("window of ") + name});
    return list;
}

QStringList rows(const AppListModel& model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row) {
        names << model.data(model.index(row), Qt::DisplayRole).toString();
        // Row 0 shows a single space but its id is empty; on the other rows the id is the shown
        // text.
        EXPECT_EQ(model.appId(row), row == 0 ? QString() : names.back());
    }
    return names;
}

TEST(AppListModel, OneRowPerExecutableAfterABlankOneSortedWithoutCase)
{
    struct Case {
        std::vector<AppWindowRecord> windows;
        QStringList rows;
    };
    const Case cases[] = {
        {{}, {" "}},
        {records({"notepad", "notepad", "Calc", "notepad"}), {" ", "Calc", "notepad"}},
        {records({"App", "app"}), {" ", "App", "app"}},
        {records({"app", "App"}), {" ", "App", "app"}},
        // Equal but for case, interleaved: each exact name stays once.
        {records({"App", "app", "App", "zed", "app", "Beta-2", "beta"}), {" ", "App", "app", "beta", "Beta-2", "zed"}},
    };
    for (const Case& c : cases) {
        AppListModel model;
        model.setApplications(c.windows);
        EXPECT_EQ(rows(model), c.rows);
    }
}

TEST(AppListModel, RefillingReplacesAndOutOfRangeGivesNothing)
{
    AppListModel model;
    model.setApplications(records({"gimp", "inkscape"}));
    model.setApplications(records({"evince"}));
    // The second fill leaves nothing of the first. That makes two rows, so index 2 below is the
    // first one past the end.
    EXPECT_EQ(rows(model), (QStringList{" ", "evince"}));
    EXPECT_EQ(model.appId(-1), QString());
    EXPECT_EQ(model.appId(model.rowCount()), QString());
    EXPECT_FALSE(model.data(model.index(1), Qt::EditRole).isValid());
    EXPECT_FALSE(model.data(model.index(2), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.roleNames(), (QHash<int, QByteArray>{{Qt::DisplayRole, "displayName"}}));
}

} // namespace
