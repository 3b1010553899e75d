#include "app/page_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/dispatch_test_support.h"
#include "document/project_json.h"
#include "media/test_samples.h"
#include "storage/project_io.h"

namespace qb {
namespace {

using nlohmann::json;

// A dropped file whose name is not UTF-8: the page gets readable text, and
// the import the page then asks for reaches the file by its real bytes.
TEST(PagePaths, APathThatIsNotUtf8ReachesItsFileThroughThePage) {
  testing::TempDir dir;
  const std::string photo = (dir / "ph\xff\xfe.jpg").string();
  std::filesystem::copy_file(test::sample("orient-1.jpg"), photo);
  const std::string project = (dir / "p.quiltbox").string();
  ASSERT_TRUE(write(project, testing::one_layout_project()));

  PagePaths paths;
  const json page = paths.to_page(json{{"paths", {photo, "/plain.jpg"}}, {"position", {{"x", 1}}}});
  const std::string shown = (dir / "ph\xEF\xBF\xBD\xEF\xBF\xBD.jpg").string();
  EXPECT_EQ(page, (json{{"paths", {shown, "/plain.jpg"}}, {"position", {{"x", 1}}}}));
  EXPECT_NO_THROW(page.dump());

  const ChannelResolver channels = [](const json&) -> Result<ChannelSend> {
    return ChannelSend([](const std::string&) -> Result<void> { return {}; });
  };
  const std::string args = json{{"path", project},
                                {"project", json::parse(encode_project_wire(testing::one_layout_project()))},
                                {"sources", {shown}},
                                {"onProgress", 1}}
                               .dump();
  auto unknown = prepare_page_call("import_images", args, channels, PagePaths());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(run_prepared(*unknown).error(), "Cannot inspect ph\xEF\xBF\xBD\xEF\xBF\xBD.jpg: No such file or directory");

  auto known = prepare_page_call("import_images", args, channels, paths);
  ASSERT_TRUE(known) << known.error();
  auto imported = run_prepared(*known);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(json::parse(*imported)["assets"][0]["name"], "ph\xEF\xBF\xBD\xEF\xBF\xBD.jpg");

  // Text the table does not know, and the dispatcher's own refusals, are as before.
  json other{{"name", "x\xEF\xBF\xBD"}};
  paths.from_page(other);
  EXPECT_EQ(other["name"], "x\xEF\xBF\xBD");
  EXPECT_EQ(prepare_page_call("open_project", "{\"path\":\"\xEF\xBF\xBD\"", channels, paths).error(),
            prepare_call("open_project", "{\"path\":\"\xEF\xBF\xBD\"", channels).error());
}

}  // namespace
}  // namespace qb
