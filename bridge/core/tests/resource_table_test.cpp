#include "bridge/core/resource_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace skelvane::bridge;

namespace {
struct AvailableUpdate {
  std::string version;
};
}  // namespace

TEST(ResourceTable, IdsKindsAndRemoval) {
  // A source that repeats itself: taken ids are drawn again.
  std::vector<uint32_t> draws{7, 7, 7, 9};
  size_t next = 0;
  ResourceTable table([&] { return draws[next++ % draws.size()]; });
  AvailableUpdate update;
  update.version = "0.9.0";
  const uint32_t update_id = table.add(update);
  const uint32_t bytes_id = table.add(std::vector<uint8_t>{1, 2});
  EXPECT_EQ(update_id, 7u);
  EXPECT_EQ(bytes_id, 9u);

  auto found = table.get<AvailableUpdate>(update_id);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)->version, "0.9.0");
  // An id of the other kind, and an unknown id.
  EXPECT_EQ(table.get<std::vector<uint8_t>>(update_id).message(), "The resource id 7 is invalid.");
  EXPECT_EQ(table.get<AvailableUpdate>(4294967295u).message(), "The resource id 4294967295 is invalid.");

  // A record taken out stays valid for its holder after removal.
  EXPECT_TRUE(table.remove(update_id));
  EXPECT_FALSE(table.remove(update_id));
  EXPECT_EQ((*found)->version, "0.9.0");
  EXPECT_EQ(table.get<AvailableUpdate>(update_id).message(), "The resource id 7 is invalid.");
  table.clear();
  EXPECT_EQ(table.size(), 0u);

  ResourceTable random;
  std::set<uint32_t> ids;
  for (int i = 0; i < 100; ++i) ids.insert(random.add(i));
  EXPECT_EQ(ids.size(), 100u);
}

TEST(ResourceTables, OneTablePerWebViewInstance) {
  ResourceTables tables;
  const WebViewInfo main1{"main", "main", 1}, game{"game", "game", 2}, main3{"main", "main", 3};
  ResourceTable& main = tables.of(main1);
  const uint32_t id = main.add(1);
  EXPECT_FALSE(tables.close(game, id));  // another web view's id
  EXPECT_EQ(&tables.of(main1), &main);

  // Gone: its records go, and a task of it finishing late reaches nobody.
  tables.retire("main");
  EXPECT_EQ(main.size(), 0u);
  const uint32_t late = tables.of(main1).add(2);
  EXPECT_FALSE(tables.close(main1, late));

  // A successor under the label starts empty, in the same table object, and
  // a late task of its predecessor still cannot put records there.
  EXPECT_EQ(&tables.of(main3), &main);
  EXPECT_EQ(main.size(), 0u);
  tables.of(main1).add(3);
  EXPECT_EQ(main.size(), 0u);
  const uint32_t again = tables.of(main3).add(4);
  EXPECT_FALSE(tables.close(main1, again));
  EXPECT_TRUE(tables.close(main3, again));
}
