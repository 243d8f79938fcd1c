// Writes path_cases.json: the answers of a JavaScript runtime's own path
// module (posix and win32) for the inputs below, the oracle of path_rules_test.
// Run: node make_path_cases.js > path_cases.json
"use strict";
const path = require("path");

const posixCwd = "/home/player/work";
const windowsCwd = "C:\\Users\\player\\work";

const singles = [
  "", ".", "..", "/", "//", "///", "a", "a/", "a//", "/a", "/a/", "//a", "//a/b", "///a//b/",
  "a/b/c", "a/./b", "a/../b", "a/b/..", "a/b/../..", "a/b/../../..", "../a", "../../a/b", "./", "./a",
  "/..", "/../a", "/a/../../b", "a/..", "a/../..", ".a", "a.", "a.b", "a.b.c", ".a.b", "..a", "...",
  "a/.b", "a/b.", "a.b/", "a.b//", "/a.b/c", "dir/file.txt", "/x/y/z.tar.gz", "ä/日本.txt",
  "\\", "\\\\", "a\\b", "a\\b\\", "\\a\\b", "a/b\\c", "a\\..\\b", "C:", "C:\\", "C:/", "C:a", "C:\\a",
  "C:/a/b/", "c:\\a\\..\\..", "C:a\\..\\..", "C:..\\a", "C:\\..", "Z:\\a.b", "1:\\a",
  "\\\\server", "\\\\server\\", "\\\\server\\share", "\\\\server\\share\\", "\\\\server\\share\\a",
  "\\\\server\\share\\a\\..\\..", "//server/share/a/", "\\\\?\\C:\\a", "\\\\.\\pipe\\x",
  "./C:a", "a/../C:b", "x/../c:", "a:b/c", "./ab:c", "C:a/../D:b", "a\\b:\\c",
];
// A suffix that is the whole path is left out: there the module answers "", this client the name.
const suffixes = [[".txt", "dir/file.txt"], [".js", "/a/b.js/"], ["a", "aaa"], [".gz", "x.tar.gz"],
  ["c", "/a/bc"], ["bc", "abc/"], ["xbc", "abc"], [".txt", "C:\\d\\f.txt"]];
const lists = [
  [], [""], ["", ""], ["a"], ["a", "b"], ["a", "", "b"], ["/a", "b"], ["a", "/b"], ["a", "../b"],
  ["a", "..", ".."], ["/", "a", "..", ".."], ["a/", "b/"], [".", "a"], ["..", "a"], ["a", "b", "../../.."],
  ["a\\b", "c"], ["C:", "a"], ["C:\\", "a"], ["C:\\a", "D:\\b"], ["C:\\a", "D:b"], ["C:\\a", "c:b"],
  ["C:\\a", "\\b"], ["\\\\server\\share", "a"], ["\\\\server", "share", "a"], ["//", "server", "share"],
  ["\\\\", "a"], ["\\", "\\a"], ["a", "C:b"], ["D:", "x"], ["D:x", "y"], ["/a/b", "/c", "d"],
  ["\\\\server\\share\\x", "..", "..", "y"], ["x", "x/../c:"],
];

const cases = [];
for (const [rules, mod, cwd] of [["posix", path.posix, posixCwd], ["windows", path.win32, windowsCwd]]) {
  for (const p of singles) {
    cases.push({ rules, op: "normalize", path: p, want: mod.normalize(p) });
    cases.push({ rules, op: "dirname", path: p, want: mod.dirname(p) });
    cases.push({ rules, op: "basename", path: p, want: mod.basename(p) });
    cases.push({ rules, op: "extname", path: p, want: mod.extname(p) });
    cases.push({ rules, op: "is_absolute", path: p, want: mod.isAbsolute(p) });
  }
  for (const [ext, p] of suffixes) cases.push({ rules, op: "basename", path: p, ext, want: mod.basename(p, ext) });
  for (const parts of lists) {
    cases.push({ rules, op: "join", paths: parts, want: mod.join(...parts) });
    const saved = process.cwd;
    process.cwd = () => cwd;
    try {
      cases.push({ rules, op: "resolve", cwd, paths: parts, want: mod.resolve(...parts) });
    } finally {
      process.cwd = saved;
    }
  }
}
process.stdout.write(`{"generator": ${JSON.stringify("node " + process.version)}, "cases": [\n` +
  cases.map((c) => JSON.stringify(c)).join(",\n") + "\n]}\n");
