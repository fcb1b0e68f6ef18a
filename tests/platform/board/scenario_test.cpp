/*
 * Follows a script file through readers that each take the rows of one name and keep their own
 * place in the file. A poll hands over what follows the name on each new whole line, and a file
 * that has shrunk is read again from its start.
 */
#include "board/scenario.h"

#include "support/test_root.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> poll(ScenarioReader& r) {
    std::vector<std::string> rows;
    r.poll(&rows);
    return rows;
}

TEST(Scenario, EachReaderTakesItsOwnNewRowsOnce) {
    TestRoot root;
    ScenarioReader lanes("lanes"), objects("objects");
    EXPECT_TRUE(poll(lanes).empty()) << "no file yet";
    // "lanesx 1" must not count as a "lanes" row, and a bare "objects" gives one empty row, not
    // none.
    root.write(kScenarioPath, "lanes 110 190 290 210\nobjects 288,200,64,48,12.5\nlanesx 1\nobjects\n");
    EXPECT_EQ(poll(lanes), std::vector<std::string>{"110 190 290 210"});
    EXPECT_EQ(poll(objects), (std::vector<std::string>{"288,200,64,48,12.5", ""}));
    EXPECT_TRUE(poll(lanes).empty()) << "nothing new";

    // A row still being written is taken once its line is whole.
    std::string text = root.read(kScenarioPath) + "lanes 145 225 325 245 4";
    root.write(kScenarioPath, text);
    EXPECT_TRUE(poll(lanes).empty());
    root.write(kScenarioPath, text + "\n");
    EXPECT_EQ(poll(lanes), std::vector<std::string>{"145 225 325 245 4"});

    // A new, shorter script is read from its start.
    root.write(kScenarioPath, "lanes 1 2 3 4\n");
    // The file is now 14 bytes long, so the place this reader had reached lies past its end.
    EXPECT_EQ(poll(lanes), std::vector<std::string>{"1 2 3 4"});
    EXPECT_TRUE(poll(objects).empty());
}

}  // namespace
