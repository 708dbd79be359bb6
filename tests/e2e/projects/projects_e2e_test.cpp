// Projects in the real application under a private X display: "New project" writes a file
// the project reader takes, a file from before the format opens upgraded, another refused
// file keeps its bytes, and an edit made just before the window closes reaches the disk.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "folder.h"
#include "host_driver.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// The application's identifier names its data folder inside the private home.
constexpr const char* kIdentifier = "com.quorvelworks.quorvel";

// Every app started in these tests gets QUORVEL_TEST_RECORD_IPC=1 in its environment;
// services_ready reads window.__ipcLog.
HostProcess::Options app_options(const fs::path& home) {
  HostProcess::Options o;
  o.executable = QUORVEL_EXE;
  o.home = home;
  o.env = {{"QUORVEL_TEST_RECORD_IPC", "1"}};
  return o;
}

fs::path library_of(const fs::path& home) { return home / "data" / kIdentifier / "library"; }

// Ready also requires a successful plugin:event|listen call in the IPC log, so the page is
// listening for events before a test drives it.
bool services_ready(HostProcess& host) {
  return host.wait_until("main", R"JS(
    return typeof window.quorvelServices === 'function' && document.readyState === 'complete' &&
      (window.__ipcLog || []).some(e => e.cmd === 'plugin:event|listen' && e.ok);
  )JS", 90s);
}

// A failed eval is a non-fatal EXPECT, so the test goes on with r.value. The host's output is
// attached to the failure.
Json run(HostProcess& host, const std::string& script) {
  auto r = host.eval("main", script, 60s);
  EXPECT_TRUE(r.ok) << r.error << "\n" << host.output();
  return r.value;
}

TEST(ProjectsE2E, NewProjectWritesAFileTheReaderTakes) {
  Folder home("projects-e2e-home-");
  HostProcess host(app_options(home.path));
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(services_ready(host)) << host.output();
  auto made = run(host, R"JS(
    const s = await window.quorvelServices();
    await s.libraryStore.ready();
    const path = await s.projects.projectStore.create('Demo', 'render', 'Projects');
    const p = s.projects.parseProject(await s.library().readText(path));
    return { path, name: p.name, revision: p.revision, steps: p.flow.nodes.length };
  )JS");
  // The file goes in the folder passed to create, named after the project.
  EXPECT_EQ(made["path"], "Projects/Demo.project.json");
  EXPECT_EQ(made["name"], "Demo");
  EXPECT_EQ(made["revision"], 1);
  EXPECT_EQ(made["steps"], 1);
  std::string text = read_file(library_of(home.path) / "Projects" / "Demo.project.json");
  ASSERT_FALSE(text.empty());
  // The file must start with a tab-indented "format" key and end with a newline.
  EXPECT_EQ(text.rfind("{\n\t\"format\": \"teleprompter-project\",", 0), 0u) << text.substr(0, 80);
  EXPECT_EQ(text.back(), '\n');
}

// An old file with a "version" key opens and is rewritten in the project format. A file whose
// steps hold an empty object is refused and left byte for byte as it was.
TEST(ProjectsE2E, AStandInFileOpensUpgradedAndAnotherRefusedFileKeepsItsBytes) {
  Folder home("projects-e2e-home-");
  fs::path projects = library_of(home.path) / "Projects";
  write_file(projects / "Old.project.json", "{\n\t\"version\": 1,\n\t\"name\": \"Old\",\n\t\"steps\": [],\n\t\"assets\": []\n}\n");
  const std::string odd = "{\"version\":1,\"name\":\"Odd\",\"steps\":[{}],\"assets\":[]}";
  write_file(projects / "Odd.project.json", odd);
  HostProcess host(app_options(home.path));
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(services_ready(host)) << host.output();
  auto opened = run(host, R"JS(
    const s = await window.quorvelServices();
    const store = s.projects.projectStore;
    const old = await store.open('Projects/Old.project.json');
    const name = store.project && store.project.name;
    const odd = await store.open('Projects/Odd.project.json');
    return { old, name, odd, error: store.error };
  )JS");
  EXPECT_EQ(opened["old"], true);
  EXPECT_EQ(opened["name"], "Old");
  EXPECT_EQ(opened["odd"], false);
  // The refusal appears as the store's error text.
  EXPECT_EQ(opened["error"], "Couldn't open the project: This isn't a project file.");
  std::string upgraded = read_file(projects / "Old.project.json");
  EXPECT_NE(upgraded.find("\"format\": \"teleprompter-project\""), std::string::npos) << upgraded;
  EXPECT_NE(upgraded.find("\"revision\": 1,"), std::string::npos);
  // The refused file keeps its exact bytes.
  EXPECT_EQ(read_file(projects / "Odd.project.json"), odd);
}

// The close request is not awaited, so the marker's save and the close race; the file on disk must
// still hold the marker.
TEST(ProjectsE2E, AnEditJustBeforeTheWindowClosesIsOnDisk) {
  Folder home("projects-e2e-home-");
  HostProcess host(app_options(home.path));
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(services_ready(host)) << host.output();
  run(host, R"JS(
    const s = await window.quorvelServices();
    const store = s.projects.projectStore;
    await store.create('Closing', 'render', 'Projects');
    const scene = store.project.flow.nodes[0].id;
    store.apply({ op: 'put-marker', scene, marker: { id: 'm', at: 1000000, name: 'Kept' } });
    const res = fetch(__webhost.ipcBase + encodeURIComponent('plugin:window|close'), {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}',
    });
    void res;
    return true;
  )JS");
  // An empty optional means the app did not exit within 30 s.
  auto code = host.wait_exit(30s);
  ASSERT_TRUE(code.has_value()) << "main stayed open\n" << host.output();
  EXPECT_EQ(*code, 0);
  std::string text = read_file(library_of(home.path) / "Projects" / "Closing.project.json");
  EXPECT_NE(text.find("\"name\": \"Kept\""), std::string::npos) << text;
  // Revision 2 follows from create writing revision 1 and the marker edit being saved once more.
  EXPECT_NE(text.find("\"revision\": 2,"), std::string::npos);
}

}  // namespace
