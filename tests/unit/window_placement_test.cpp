// The window opens inside the screen's available area, whatever the screen's size.
#include <gtest/gtest.h>

#include "host/window_placement.h"

using namespace pliantora::host;

TEST(WindowPlacement, FitsTheAvailableAreaAndStaysOnIt) {
  // The wanted size shrinks to fit the area, but never below the minimum, even if the window then
  // runs past the right and bottom edges.
  const QSize wanted(1440, 960), minimum(1000, 720);
  struct Case {
    const char* name;
    QRect area;
    QMargins frame;
    QRect want;
  };
  // Margins are left, top, right, bottom, and the expected rectangle excludes them. For {8, 31, 8,
  // 8} in 1600 by 860, the height is 860 - 31 - 8 = 821 and x is 8 + (1584 - 1440) / 2 = 80.
  for (const Case& c : {
           Case{"room for all of it: centred", {0, 0, 1920, 1080}, {}, {240, 60, 1440, 960}},
           Case{"too low: as high as the area", {0, 0, 1600, 900}, {}, {80, 0, 1440, 900}},
           Case{"the minimum's size", {0, 0, 1000, 720}, {}, {0, 0, 1000, 720}},
           Case{"smaller than the minimum: at the top left", {0, 0, 800, 600}, {}, {0, 0, 1000, 720}},
           Case{"a second screen below a panel", {1920, 30, 1600, 870}, {}, {2000, 30, 1440, 870}},
           Case{"decorations count", {0, 0, 1600, 860}, {8, 31, 8, 8}, {80, 31, 1440, 821}},
           Case{"decorations beside a minimum that does not fit", {0, 0, 1000, 720}, {8, 31, 8, 8}, {8, 31, 1000, 720}},
       }) {
    QRect got = initial_window_geometry(wanted, minimum, c.area, c.frame);
    EXPECT_EQ(got, c.want) << c.name;
  }
}
