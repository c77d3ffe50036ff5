// Command lines through a session over an in-memory tree. The first table is the POSIX subset
// the shell shares with bash: each case is also run by /bin/bash in a scratch directory holding
// the same files, and both must agree with the expected output. The second table is where this
// shell deliberately answers differently.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "vorn_shell/shell.hpp"
#include "vorn_shell/syntax.hpp"

namespace vorn::shell {
namespace {

const std::pair<const char*, const char*> kFiles[] = {
    {"a.txt", "alpha\nbeta\n"},
    {"b.txt", "gamma\n"},
    {"sub/c.luau", "print(1)\n"},
};

struct Case {
    const char* line;
    const char* out;
    const char* err;
    int code;
};

ShellSession fresh_session() {
    auto files = std::make_shared<fs::MemFs>();
    for (const auto& [path, text] : kFiles)
        files->write(std::string("/vorn/") + path, fs::to_bytes(text));
    ShellSession session;
    session.fs = make_mem_file_system(files);
    session.env->store.set("PWD", "/vorn");
    return session;
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The same line through /bin/bash, in a fresh scratch directory holding the same files.
ShellResult run_bash(const std::string& line) {
    static int counter = 0;
    const auto root =
        std::filesystem::temp_directory_path() /
        ("vorn-shell-bash-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    const auto work = root / "work";
    std::filesystem::create_directories(work);
    for (const auto& [path, text] : kFiles) {
        std::filesystem::create_directories((work / path).parent_path());
        std::ofstream(work / path, std::ios::binary) << text;
    }
    std::ofstream(root / "case.sh", std::ios::binary) << line << "\n";
    const std::string command =
        "cd '" + work.string() + "' && /bin/bash --norc --noprofile ../case.sh >../out 2>../err";
    const int status = std::system(command.c_str());
    ShellResult result{slurp(root / "out"), slurp(root / "err"),
                       WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    std::filesystem::remove_all(root);
    return result;
}

const Case kLikeBash[] = {
    // quoting
    {"echo 'a  b' \"c  d\" e\\ f", "a  b c  d e f\n", "", 0},
    {"echo \"it's\" 'say \"hi\"'", "it's say \"hi\"\n", "", 0},
    {"echo \"a\\nb\" \"\\$x\"", "a\\nb $x\n", "", 0},
    // parameter expansion
    {"X=5; echo $X ${X}y \"$X\"", "5 5y 5\n", "", 0},
    {"X='a  b'; echo \"[$X]\" [$X]", "[a  b] [a b]\n", "", 0},
    {"X=hello; echo ${X:1:3} ${X#h} ${X%lo} ${#X} ${X^^}", "ell ello hel 5 HELLO\n", "", 0},
    {"echo ${UNSET_VAR:-fallback} [${UNSET_VAR}]", "fallback []\n", "", 0},
    {"A=(one two three); echo ${A[1]} ${#A[@]} ${A[@]}", "two 3 one two three\n", "", 0},
    {"P=a/b/c.txt; echo ${P##*/} ${P%/*} ${P//b/-}", "c.txt a/b a/-/c.txt\n", "", 0},
    // arithmetic
    {"echo $((2+3*4)) $(( (2+3)*4 )) $((7%3)) $((-7/2)) $((10-4-3))", "14 20 1 -3 3\n", "", 0},
    {"X=4; echo $((X*2+1)) $(($X-1))", "9 3\n", "", 0},
    // command substitution
    {"echo \"[$(echo a  b)]\" $(echo x) `echo y`", "[a b] x y\n", "", 0},
    {"X=$(echo 'a b'); echo \"$X\"", "a b\n", "", 0},
    // brace expansion, comments, continuations, globs
    {"echo {1..5} x{a,b}y {c..a} {5..1..2}", "1 2 3 4 5 xay xby c b a 5 3 1\n", "", 0},
    {"echo hi # not this", "hi\n", "", 0},
    {"echo a\\\nb", "ab\n", "", 0},
    {"echo *.txt sub/*", "a.txt b.txt sub/c.luau\n", "", 0},
    {"echo \"*.txt\" '*'", "*.txt *\n", "", 0},
    {"echo nomatch*.zip", "nomatch*.zip\n", "", 0},
    // lists and status
    {"echo a; echo b", "a\nb\n", "", 0},
    {"false && echo x || echo y", "y\n", "", 0},
    {"true || echo x && echo z", "z\n", "", 0},
    {"false; echo $?", "1\n", "", 0},
    {"true | false; echo $?", "1\n", "", 0},
    // set -e
    {"set -e; false; echo not reached", "", "", 1},
    {"set -e; false || echo recovered; echo after", "recovered\nafter\n", "", 0},
    {"set -e; false && echo x; echo y", "y\n", "", 0},
    {"set -e; if false; then echo a; fi; echo b", "b\n", "", 0},
    // pipelines
    {"printf 'b\\na\\nc\\n' | sort", "a\nb\nc\n", "", 0},
    {"printf 'x\\ny\\nz\\n' | head -n 2 | tail -n 1", "y\n", "", 0},
    {"echo hello | tr a-z A-Z", "HELLO\n", "", 0},
    {"cat a.txt | grep -v alpha", "beta\n", "", 0},
    {"printf 'a\\nb\\n' | while read x; do echo got $x; done", "got a\ngot b\n", "", 0},
    {"(echo in; echo sub) | wc -l", "2\n", "", 0},
    // here-documents
    {"cat <<'EOF'\nit's here\n  indented\nEOF", "it's here\n  indented\n", "", 0},
    {"cat <<EOF | tr a-z A-Z\nshout\nEOF", "SHOUT\n", "", 0},
    // subshells
    {"(echo a; echo b)", "a\nb\n", "", 0},
    {"(cd sub); ls -1", "a.txt\nb.txt\nsub\n", "", 0},
    // redirections into the file system
    {"echo hi > f.txt; echo there >> f.txt; cat f.txt", "hi\nthere\n", "", 0},
    {"echo out; echo err >&2", "out\n", "err\n", 0},
    {"echo abc > f.txt; wc -c < f.txt", "4\n", "", 0},
    {"echo moved 2>&1 > g.txt; cat g.txt", "moved\n", "", 0},
    {"mkdir -p d/e && echo x > d/e/f && cat d/e/f", "x\n", "", 0},
    // compound commands
    {"for i in 1 2 3; do echo n$i; done", "n1\nn2\nn3\n", "", 0},
    {"i=0; while [ $i -lt 3 ]; do echo $i; i=$((i+1)); done", "0\n1\n2\n", "", 0},
    {"if [ -f a.txt ]; then echo yes; else echo no; fi", "yes\n", "", 0},
    {"for f in *.txt; do if [ \"$f\" = b.txt ]; then break; fi; echo $f; done", "a.txt\n", "", 0},
    {"echo one\necho two", "one\ntwo\n", "", 0},
    {"for i in 1 2; do echo $i; done > out.txt; cat out.txt", "1\n2\n", "", 0},
    {"if true; then echo a; echo b >&2; fi >> a.txt 2>&1; cat a.txt", "alpha\nbeta\na\nb\n", "", 0},
    {"while read l; do echo [$l]; done < a.txt", "[alpha]\n[beta]\n", "", 0},
    // case
    {"case abc in a?c) echo m;; *) echo d;; esac", "m\n", "", 0},
    {"x=b; case $x in a|b) echo ab;; *) echo other;; esac", "ab\n", "", 0},
    {"case x in y) echo y;; esac; echo $?", "0\n", "", 0},
    {"case a.txt in\n  *.luau) echo code ;;\n  *.txt)\n    echo text\n    echo more\n    ;;\nesac",
     "text\nmore\n", "", 0},
    {"for f in a b c; do case $f in b) continue;; esac; echo $f; done", "a\nc\n", "", 0},
    {"case x in x) if true; then echo in; fi;; *) echo out;; esac", "in\n", "", 0},
    {"case $(echo hi) in (h*) case 1 in 1) echo nested;; esac;; esac", "nested\n", "", 0},
    {"case q in a) echo a;; esac > c.txt; case z in *) echo star;; esac", "star\n", "", 0},
    // functions
    {"greet() { echo hi $1; }; greet you; greet", "hi you\nhi\n", "", 0},
    {"function twice { echo $1$1; }; twice ab", "abab\n", "", 0},
    {"f() {\n  echo one\n  return 3\n  echo never\n}\nf; echo $?", "one\n3\n", "", 0},
    {"f() { for x in a b c; do echo $x; if [ $x = b ]; then return 0; fi; done; }; f; echo $?",
     "a\nb\n0\n", "", 0},
    {"f() { X=set; }; f; echo $X", "set\n", "", 0},
    {"f() { echo $# $2; }; f a b c", "3 b\n", "", 0},
    {"f() { echo x; false; }; f || echo failed", "x\nfailed\n", "", 0},
    {"f() { echo $1; }; g() { f inner; echo outer; }; g", "inner\nouter\n", "", 0},
    // groups
    {"{ echo a; echo b; }", "a\nb\n", "", 0},
    {"{ echo a; echo b; } > g.txt; cat g.txt", "a\nb\n", "", 0},
    {"false || { echo recovered; }", "recovered\n", "", 0},
    {"X=1; { X=2; }; echo $X", "2\n", "", 0},
    {"{\n  echo multi\n  echo line\n}", "multi\nline\n", "", 0},
    {"echo { ; echo }", "{\n}\n", "", 0},
    {"{ echo a; echo b; } | wc -l", "2\n", "", 0},
    {"f() { echo $1; }; f piped | tr a-z A-Z", "PIPED\n", "", 0},
    {"function g() {\n  case $1 in\n    on) echo yes ;;\n    *) echo no ;;\n  esac\n}\ng on; g off",
     "yes\nno\n", "", 0},
    {"set -e; { echo a; false; echo b; }; echo c", "a\n", "", 1},
    {"f() { echo old; }; f() { echo new; }; f", "new\n", "", 0},
    {"case b in (a|b) echo ab;; esac", "ab\n", "", 0},
    {"case b in a) echo a;; b) echo b\nesac", "b\n", "", 0},
    // builtins
    {"printf '%s-%s\\n' a b c d", "a-b\nc-d\n", "", 0},
    {"echo -n no-newline", "no-newline", "", 0},
    {"X=1 && echo $X", "1\n", "", 0},
    {"basename /a/b/c.txt; dirname /a/b/c.txt; basename name; dirname name",
     "c.txt\n/a/b\nname\n.\n", "", 0},
    {"test 3 -gt 2 && [ abc = abc ] && echo ok", "ok\n", "", 0},
    {"test; echo $?; test \"\"; echo $?; test x; echo $?; test -n; echo $?; test !; echo $?",
     "1\n1\n0\n0\n0\n", "", 0},
    {"[ 3 -lt 10 ] && [ 010 -eq 10 ] && [ a != b ] && [ abc == abc ] && echo yes", "yes\n", "", 0},
    {"[ -z \"\" ] && [ -d sub ] && [ -s a.txt ] && echo yes; [ -f sub ] || echo dir; touch e; "
     "[ -s e ] || echo empty",
     "yes\ndir\nempty\n", "", 0},
    {"test a -a \"\" -o b && echo yes", "yes\n", "", 0},
    {"[[ a == a ]] && [[ abc =~ b ]] && [[ -n x && 1 -eq 1 ]] && echo ok; [[ abc == \"a*\" ]] || "
     "echo literal",
     "ok\nliteral\n", "", 0},
    {"exit 3", "", "", 3},
    {": ignored words > /dev/null; echo $?", "0\n", "", 0},
    {"f() { shift 2; echo \"$1 $#\"; }; f a b c", "c 1\n", "", 0},
    {"f() { return 4; }; f; echo $?", "4\n", "", 0},
    {"eval 'x=1; echo $x'; eval; echo $?", "1\n0\n", "", 0},
    {"builtin echo hi", "hi\n", "", 0},
};

// Where the shell answers differently from bash, by design.
const Case kUnlikeBash[] = {
    // option parsing: no messages, unknown options and missing arguments give "?"
    {"getopts ab: opt -a -b val; echo \"$? $opt $OPTIND\"; getopts ab: opt -a -b val; "
     "echo \"$? $opt $OPTARG $OPTIND\"; getopts ab: opt -a -b val; echo \"$? $opt\"",
     "0 a 2\n0 b val 4\n1 ?\n", "", 0},
    {"getopts ab opt -ab; echo \"$opt $_OPTPOS\"; getopts ab opt -ab; "
     "echo \"$opt $OPTIND ${_OPTPOS:-unset}\"; getopts ab opt -ab; echo $?",
     "a 2\nb 2 unset\n1\n", "", 0},
    {"OPTARG=old; getopts x opt -y; echo \"$? $opt ${OPTARG:-unset}\"", "0 ? unset\n", "", 0},
    {"getopts b: opt -b; echo \"$? $opt ${OPTARG:-unset} $OPTIND\"", "0 ? unset 2\n", "", 0},
    {"getopts :b opt -x; echo \"$? $opt\"", "0 ?\n", "", 0},
    {"getopts a opt --; echo \"$? $OPTIND\"; OPTIND=1; getopts a opt foo; echo \"$? $OPTIND\"",
     "1 2\n1 1\n", "", 0},
    {"OPTIND=junk; getopts a opt; echo \"$? $opt\"", "1 ?\n", "", 0},
    {"f() { getopts n: o; echo \"$o $OPTARG\"; }; f -n 5", "n 5\n", "", 0},
    {"getopts a", "", "getopts: usage: getopts OPTSTRING NAME [ARGS...]", 2},
    // positional parameters and exit codes
    {"shift", "", "shift: shift count out of range", 1},
    {"f() { shift 3; echo \"$? $1\"; }; f a b", "1 a\n", "shift: shift count out of range", 0},
    {"f() { shift 0; echo \"$1\"; shift x; echo \"$1\"; }; f a b", "a\nb\n", "", 0},
    {"exit 300", "", "", 300},
    {"exit abc", "", "", 0},
    {"exit -2", "", "", -2},
    {"f() { return; }; false; f; echo $?", "0\n", "", 0},
    {"f() { return x; }; false; f; echo $?", "0\n", "", 0},
    // variables and options
    {"export A=1=2 B= C; echo \"$A|$B|$C\"; C=5; export C; echo $C", "1=2||\n5\n", "", 0},
    {"declare -i n=5; echo $n; echo \"[$(printenv -i)]\"", "5\n[]\n", "", 0},
    {"v=$(export -p X=1); echo \"[$X]\"; export X=1 -p; echo \"[$X][$(printenv -p)]\"",
     "[]\n[1][]\n", "", 0},
    {"unset HOME HOSTNAME LANG PATH PWD SHELL TERM USER; set; env; export", "\n\n\n", "", 0},
    {"set -o pipefail; set -- a b; echo \"[$1]\"", "[]\n", "", 0},
    {"printenv HOME PWD", "/home/kelpin\n", "", 0},
    {"printenv NOPE", "", "printenv: NOPE: not set", 1},
    {"f() { env | grep 1=one; }; f one", "1=one\n", "", 0},
    // path names as plain strings: trailing slashes stay, a suffix has no effect
    {"dirname a/b/; dirname /x; basename a/b/; basename dir/file.txt .txt", "a/b\n\n\nfile.txt\n",
     "", 0},
    {"dirname", "", "dirname: missing operand", 1},
    {"basename", "", "basename: missing operand", 1},
    // read: one name keeps the line whole; several split at white space
    {"echo 'a b  c' | { read x y; echo \"[$x][$y]\"; }", "[a][b  c]\n", "", 0},
    {"echo '  lead ' | { read x; echo \"[$x]\"; }", "[  lead ]\n", "", 0},
    {"echo '  lead' | { read x y; echo \"[$x][$y]\"; }", "[lead][]\n", "", 0},
    {"echo 'a\xc2\xa0"
     "b' | { read x y; echo \"[$x][$y]\"; }",
     "[a][b]\n", "", 0},
    {"printf 'one\\ntwo\\n' | { read a; read b; read c; echo \"$a $b $?\"; }", "one two 1\n", "",
     0},
    {"echo abcdef | { read -n 3; echo $REPLY; }; echo \"\xc3\xa9t\xc3\xa9\" | { read -N 2 w; echo "
     "$w; }",
     "abc\n\xc3\xa9t\n", "", 0},
    {"read x", "", "read: no input service available", 1},
    // conditions never print and never exit 2: what cannot be evaluated is false
    {"[ 3 -lt x ]; echo $?; [ a -nt b ]; echo $?; [ a = a; echo $?", "1\n1\n0\n", "", 0},
    {"test ! a -o \"\"; echo $?; test \"(\" a -o b \")\"; echo $?", "1\n1\n", "", 0},
    {"[[ x =~ \"(\" ]]; echo $?; [[ a == a extra ]]; echo $?; [[ -n ]] x ]]; echo $?", "1\n0\n0\n",
     "", 0},
    {"echo '#!/bin/sh' > run.sh; [ -x run.sh ] && echo script; [ -x a.txt ] || echo plain; "
     "[ -x nowhere ] || echo missing",
     "script\nplain\nmissing\n", "", 0},
    {"test -L a.txt; echo $?; [[ -L a.txt ]]; echo $?; [ -r a.txt -a -w /vorn/sub ] && echo rw",
     "1\n1\nrw\n", "", 0},
    // printf never fails: malformed pieces print as written, unusable values read as 0
    {"printf %s-%s a b c; printf '|%d|%d|%d' abc '' 3.7", "a-bc-|0|0|0", "", 0},
    {"printf '%05d|%+d|% d|%-6s|%.2s|' -42 5 5 ab abcdef", "-0042|+5| 5|ab    |ab|", "", 0},
    {"printf '%x %X %u %o' 255 -1 -1 8", "ff FFFFFFFFFFFFFFFF 18446744073709551615 10", "", 0},
    {"printf '%e %.2f %g %g %G %E %f %+.1f %.0f' 1234.5 3.14159 0.5 100 inf nan -inf 2 2.5",
     "1.234500e+03 3.14 0.5 100 INF NAN -inf +2.0 2", "", 0},
    {"printf '%g %08.3f %5s|%-3c|' 1e20 -3.5 \xc3\xa9t\xc3\xa9 \xc3\xa9x",
     "100000000000000000000 -003.500   \xc3\xa9t\xc3\xa9|\xc3\xa9  |", "", 0},
    {"printf '%*d|%.*s|%*d' 4 7 2 abc x 9", "   7|ab|9", "", 0},
    {"printf '%q %-5q %b 100%% %'; printf 'a\\tb\\n\\x41\\c\\0123\\101\\'",
     "%q %-5q %b 100% %a\tb\n\\x41\\c\n3A\\", "", 0},
    {"printf 'no values\\n' a b; printf; echo $?", "no values\n0\n", "", 0},
    // line and word tools over files: tab-separated counts, no totals, headers between files
    {"printf 'a b\\nc\\n' > n.txt; wc -l -c n.txt; printf 'x' > e; wc e b.txt",
     "2\t6\tn.txt\n1\t1\t1\te\n1\t1\t6\tb.txt\n", "", 0},
    {"printf 'a\\tb\\302\\240c\\n' > w.txt; wc -w w.txt; printf '\\303\\251' > u; wc -c u; touch "
     "z; wc z",
     "3\tw.txt\n2\tu\n0\t0\t0\tz\n", "", 0},
    {"wc", "", "wc: no files specified (stdin not available in shell mode)", 1},
    {"seq 12 > s; head -n 2 a.txt s; head -3 s | tail -n1; head -n x s | wc -l",
     "==> a.txt <==\nalpha\nbeta\n==> s <==\n1\n2\n3\n10\n", "", 0},
    {"seq 5 > s; tail -n +4 s; head -n +5 s; tail -2 s", "4\n5\n5\n4\n5\n", "", 0},
    {"printf 'h\\303\\251llo' > h; head -c 3 h; echo; tail -c 2 h; echo; printf 'x\\ny' > t; tail "
     "-n 1 t",
     "h\xc3\xa9l\nlo\ny\n", "", 0},
    {"head a.txt missing.txt", "", "head: missing.txt: No such file or directory", 1},
    {"tail", "", "tail: no files specified (stdin not available in shell mode)", 1},
    {"printf '1\\n2\\r\\n3' > t; tac t a.txt; tac -x; echo $?", "3\n2\n1\nbeta\nalpha\n0\n", "", 0},
    {"tac", "", "tac: missing file operand", 1},
    {"printf 'ab\\303\\251\\ncd' > r; touch z; rev r z; echo xy | rev",
     "\xc3\xa9"
     "ba\ndc\n\nyx\n",
     "", 0},
    {"rev", "", "rev: no stdin input — use in a pipeline", 1},
    {"printf '1\\n2\\n3\\n' > p; echo x > q; touch z; paste -d, p q; paste -d ',;' q q; paste -s p "
     "z q",
     "1,x\n2,\n3,\nx,;x\n1\t2\t3\n\nx\n", "", 0},
    {"paste a.txt -", "", "paste: stdin '-' not supported in standalone mode", 1},
    {"paste -s", "", "paste: no files specified", 1},
    // a small fixed machine
    {"uname; uname -s; uname -r -m; uname -m; uname -n; uname -a",
     "Linux\nLinux\n6.1.0\nx86_64\nkpin-shell\nLinux kpin-shell 6.1.0 x86_64 GNU/Linux\n", "", 0},
    {"whoami; hostname; id; nproc; uptime",
     "kelpin\nkpin-shell\nuid=1000(user) gid=1000(user) groups=1000(user)\n4\n 12:00:00 up 42 "
     "days,  3:15,  1 user,  load average: 0.08, 0.12, 0.10\n",
     "", 0},
    {"free --human-readable | tail -n 1; free -h | tail -n 1; df | wc -l; df -h | head -n 1",
     "Swap:        2097152           0     2097152\nSwap:          2.0Gi          0B       "
     "2.0Gi\n4\n"
     "Filesystem      Size  Used Avail Use% Mounted on\n",
     "", 0},
    {"ps -A | wc -l; ps -e | wc -l; ps aux | tail -n 1; ps -ef | wc -l",
     "4\n5\nuser        1099  0.0  0.0  10072  3200 pts/0    R+   12:00   0:00 ps aux\n5\n", "", 0},
    // digests per file, or of piped input; the first unreadable file drops every line
    {"touch z; sha256sum z; md5sum -c a.txt; echo -n alpha | sha1sum",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  z\n"
     "852e77b490fb4e8653fbc11f4c6f89c2  a.txt\nbe76331b95dfc399cd776d2fc68021e0db03cc4f  -\n",
     "", 0},
    {"sha1sum a.txt b.txt missing.txt", "", "sha1sum: missing.txt: No such file or directory", 1},
    {"sha256sum -b", "", "sha256sum: missing file operand", 1},
    // shell text from files runs in this shell: what it changes stays
    {"printf 'X=set\\necho \"$0:$1:$2\"\\n' > lib.sh; f() { source lib.sh; }; f p q; echo $X; "
     ". lib.sh a b; echo \"$0 $1\"",
     "f:p:q\nset\nlib.sh:a:b\nlib.sh a\n", "", 0},
    {"echo 'Y=2; echo in' > s.sh; bash s.sh; sh s.sh z; echo \"$Y $1\"", "in\nin\n2 z\n", "", 0},
    {"sh -c 'echo hi' extra", "hi\n", "", 0},
    {"source missing.sh", "", "source: missing.sh: No such file or directory", 1},
    {".", "", "source: missing filename argument", 1},
    {"bash missing.sh", "", "bash: missing.sh: No such file or directory", 1},
    {"bash -c", "", "bash: -c: missing argument", 1},
    {"sh", "",
     "bash: interactive mode not supported. Use `bash --help` to see available built-ins.", 1},
    // cat: numbering runs on across files; -A shows tabs, ends and control bytes
    {"printf 'x\\n\\ny' > n; cat -n n b.txt; cat -b n",
     "     1\tx\n     2\t\n     3\ty\n     4\tgamma\n"
     "     1\tx\n     2\t\n     3\ty\n",
     "", 0},
    {"printf 'a\\tb\\r\\n\\033\\177\\303\\251\\n' > v; cat -A v; cat -ET v; cat --show-tabs v | "
     "head -n 1",
     "a^Ib^M$\n^[^?M-CM-)$\n"
     "a^Ib\r$\n\x1b\x7f\xc3\xa9$\n"
     "a^Ib\n",
     "", 0},
    {"cat a.txt missing.txt b.txt", "", "cat: missing.txt: No such file or directory", 1},
    {"cat -n", "", "cat: missing file operand", 1},
    {"cat --foo", "", "cat: --foo: No such file or directory", 1},
    {"echo piped | cat -n", "piped\n", "", 0},
    // paths: ln copies, links are refused by the file system, sizes round up to KiB
    {"ln a.txt copy.txt; echo more >> copy.txt; cat a.txt; ln a.txt", "alpha\nbeta\n",
     "ln: missing operand", 1},
    {"readlink -f ./x/../y sub; realpath . sub/../a.txt nowhere",
     "/vorn/y\n/vorn/sub\n/vorn\n/vorn/a.txt\n/vorn/nowhere\n", "", 0},
    {"readlink a.txt", "", "readlink: a.txt: Not a symbolic link", 1},
    {"realpath -z", "", "realpath: missing operand", 1},
    {"du a.txt; du -s a.txt; mkdir -p d/e; printf '%2000s' x > d/e/f; du d; du -sh d; du -s -h "
     "d/e/f",
     "1\ta.txt\n2\t/vorn/d/e\n2\t/vorn/d\n2\t/vorn/d/e\n2\t/vorn/d\n2.0K\td/e/f\n", "", 0},
    {"mkdir d; cd d; du -s", "0\t/vorn/d\n", "", 0},
    {"stat ./a.txt sub; stat -L; echo $?",
     "  File: ./a.txt\n  Size: 11\t\tType: file\nModify: (not tracked in VFS)\n"
     "  File: sub\n  Size: 0\t\tType: directory\nModify: (not tracked in VFS)\n0\n",
     "", 0},
    {"stat a.txt missing b.txt", "", "stat: missing: No such file or directory", 1},
    {"stat", "", "stat: missing file operand", 1},
    // creating, copying, moving and removing
    {"mkdir -p", "", "mkdir: missing operand", 1},
    {"mkdir -x d; mkdir -p d; [ -d d ] && echo made; mkdir d", "made\n",
     "mkdir: cannot create directory 'd': File exists", 1},
    {"mkdir x/y", "", "mkdir: cannot create directory 'x/y': No such file or directory", 1},
    {"mkdir sub n; [ -d n ] || echo stopped", "stopped\n",
     "mkdir: cannot create directory 'sub': File exists", 0},
    {"mkdir -p x/y && [ -d x/y ] && echo deep", "deep\n", "", 0},
    {"touch a.txt new -d tomorrow f; touch -c other; cat a.txt; [ -f new ] && [ ! -e other ] && "
     "[ ! -e tomorrow ] && [ -f f ] && echo ok",
     "alpha\nbeta\nok\n", "", 0},
    {"touch --foo f", "", "touch: unrecognized option '--foo'", 1},
    {"touch -x f; [ -e f ] || echo none", "none\n", "touch: invalid option -- 'x'", 0},
    {"touch --time=mtime f && [ -f f ] && echo ok", "ok\n", "", 0},
    {"cp -r a.txt c.txt; cat c.txt; cp a.txt", "alpha\nbeta\n", "cp: missing destination", 1},
    {"cp missing dst", "", "cp: missing: No such file or directory", 1},
    {"cp -- -a b", "", "cp: missing destination", 1},
    {"mv a.txt m.txt b.txt; cat m.txt b.txt; [ -e a.txt ] || echo gone",
     "alpha\nbeta\ngamma\ngone\n", "", 0},
    {"mv missing b", "", "mv: missing: No such file or directory", 1},
    {"rm sub", "", "rm: cannot remove 'sub': Is a directory", 1},
    {"rm -f missing; rm -f; echo $?", "0\n", "", 0},
    {"rm a.txt missing b.txt; ls", "sub\n",
     "rm: cannot remove 'missing': No such file or directory", 0},
    {"rm -rfz sub; [ -d sub ] && echo kept", "kept\n", "rm: invalid option -- 'z'", 0},
    {"rm --no-preserve-root -r sub; touch ./-f; rm -- -f; ls", "a.txt\nb.txt\n", "", 0},
    {"rm", "", "rm: missing operand", 1},
    // running another command
    {"time", "", "time: missing command", 1},
    {"timeout 1 sleep 100; timeout abc echo hi", "hi\n", "", 0},
    {"timeout 5", "", "timeout: missing operand", 1},
    {"builtin", "", "builtin: usage: builtin name [args]", 1},
    {"builtin foo", "", "builtin: foo: not a shell builtin", 1},
    {"frobnicate --now", "", "command not found: frobnicate", 127},
    {"echo 'open", "", "syntax error: unterminated single quote (')", 2},
    {"echo \"open", "", "syntax error: unterminated double quote (\")", 2},
    {"ls |", "", "syntax error: unexpected end of command after '|'", 2},
    {"echo x &&", "", "syntax error: unexpected end of command after '&&'", 2},
    {"echo >", "", "syntax error: missing redirect target after '>'", 2},
    {"cat <", "", "syntax error: missing redirect source after '<'", 2},
    {"a | | b", "", "syntax error: empty pipe segment", 2},
    {"(echo a) b", "", "syntax error near unexpected token after subshell: b", 2},
    {"&", "", "syntax error: expected command before '&'", 1},
    {"cd nowhere", "", "cd: nowhere: No such file or directory", 1},
    {"cat missing.txt", "", "cat: missing.txt: No such file or directory", 1},
    {"wc -l < missing.txt", "", "missing.txt: No such file or directory", 1},
    // a file that cannot be read is reported under the name of the command reading it
    {"wc a.txt missing.txt", "", "wc: missing.txt: No such file or directory", 1},
    {"tac missing.txt", "", "tac: missing.txt: No such file or directory", 1},
    {"rev a.txt missing.txt", "", "rev: missing.txt: No such file or directory", 1},
    {"paste a.txt missing.txt", "", "paste: missing.txt: No such file or directory", 1},
    {"tr a b", "", "tr: no stdin input — use in a pipeline", 1},
    // here-document bodies are never expanded
    {"cat <<EOF\n$HOME and $(echo x)\nEOF", "$HOME and $(echo x)\n", "", 0},
    // a here-string adds no line feed
    {"cat <<< 'x'", "x", "", 0},
    // arithmetic knows + - * / % and parentheses only
    {"echo $((1<2)) $((-(2+3))) $((5/0)) $((010))", "0 0 0 10\n", "", 0},
    // a subshell isolates the working directory only
    {"X=1; (X=2); echo $X", "2\n", "", 0},
    // quoting does not stop a word from acting as an operator; substituted text cannot
    {"echo '>' out; cat out", "\n", "", 0},
    {"echo $(echo '$HOME' '*')", "$HOME *\n", "", 0},
    // a comment starts at any unquoted #
    {"echo a#b '#'", "a\n", "", 0},
    {"echo $$ ${#}", "$$\n", "", 0},
    // the fixed identity
    {"whoami; hostname; echo $HOME $USER", "kelpin\nkpin-shell\n/home/kelpin kelpin\n", "", 0},
    {"pwd; cd sub; pwd; cd -; pwd", "/vorn\n/vorn/sub\n/vorn\n", "", 0},
    {"cd; pwd", "/vorn\n", "cd: ~: No such file or directory", 0},
    {"echo x > /vorn/sub/../out.txt; cat /vorn/out.txt", "x\n", "", 0},
    {"sleep 100; echo done", "done\n", "", 0},
    {"set -x; echo traced", "traced\n", "+ echo traced\n", 0},
    {"FOO=1 BAR=2 echo x; echo $FOO$BAR", "x\n12\n", "", 0},
    {"-x=1", "", "command not found: -x=1", 127},
    {"awk '{print}' a.txt", "", "awk: not available in this shell yet", 1},
    {"break", "", "", 200},
    // a line beginning with "jobs " is the listing; a jobs item runs the list item by item
    {"jobs | grep Running", "No background jobs\n", "", 0},
    {"false && echo a || echo b; jobs", "b\nNo background jobs\n", "", 0},
    {"set -e; false; echo x; jobs", "", "", 1},
    {"set -e; false || echo x; jobs", "x\nNo background jobs\n", "", 0},
    // a function's arguments stay the positional parameters after the call
    {"f() { true; }; f x y; echo $1 $#", "x 2\n", "", 0},
    // case patterns are matched as written, quotes included
    {"case a in \"a\") echo quoted;; *) echo literal;; esac", "literal\n", "", 0},
    {"f() { f; }; f", "", "shell: commands nested too deeply (more than 64 levels)", 1},
    {"case x in x) echo a;; esac extra", "",
     "syntax error near unexpected token after 'esac': extra", 2},
    {"{ echo a; } b", "", "syntax error near unexpected token after '}': b", 2},
    // declared options: help anywhere, clusters, "--", option values taken as they stand
    {"wc a.txt --help",
     "wc \u2014 count lines, words, and bytes\nUsage: wc [-l] [-w] [-c] [FILE...]\n\n"
     "  -l             count lines only\n  -w             count words only\n"
     "  -c             count bytes only\n",
     "", 0},
    {"cat -h missing.txt | head -4",
     "cat \u2014 concatenate and print files\nUsage: cat [-n] [-b] FILE...\n\n"
     "  -n, --number   number all output lines\n",
     "", 0},
    {"sort --help | tail -2",
     "  -k N, --key N  sort by field N\n  -t DELIM       field delimiter\n", "", 0},
    {"printf 'b 2\\na 1\\nc 3\\n' | sort -k 2 -r; printf 'x:9\\ny:10\\n' | sort -t : -n -k 2,1",
     "c 3\nb 2\na 1\nx:9\ny:10\n", "", 0},
    {"printf 'b\\na\\n' | sort -k -r; printf 'b\\na\\n' | sort -k", "a\nb\na\nb\n", "", 0},
    {"cat -nb b.txt; cat --number b.txt; wc -lc a.txt",
     "     1\tgamma\n     1\tgamma\n2\t11\ta.txt\n", "", 0},
    {"cat -nx b.txt", "", "cat: -nx: No such file or directory", 1},
    {"cat -- -n", "", "cat: -n: No such file or directory", 1},
    // diff compares line by line in place; base64 and xxd encode one file
    {"diff a.txt a.txt", "", "", 0},
    {"printf 'x\\ny\\nz\\n' > f1; printf 'x\\nq\\n' > f2; diff -u f1 f2 extra",
     "--- f1\n+++ f2\n x\n-y\n+q\n-z\n", "", 1},
    {"printf 'a\\r\\n' > c1; printf 'a' > c2; diff c1 c2", "--- c1\n+++ c2\n a\n", "", 1},
    {"touch e; diff e b.txt", "--- e\n+++ b.txt\n+gamma\n", "", 1},
    {"diff a.txt", "", "diff: missing file operands", 2},
    {"diff a.txt missing", "", "diff: missing: No such file or directory", 2},
    {"base64 -w 0 b.txt; echo hi | base64; echo aGkK | base64 -d", "Z2FtbWEK\naGkK\nhi\n\n", "", 0},
    {"base64 b.txt -w 0", "", "base64: 0: No such file or directory", 1},
    {"printf 'Z2Ft\\nbWEK\\n' > enc; base64 -d enc", "gamma\n\n", "", 0},
    {"printf 'Z2FtbWE' > bad; base64 --decode bad", "", "base64: decode error: Invalid padding", 1},
    {"echo aGk= | base64 -d; echo aGl= | base64 -d", "hi\n",
     "base64: decode error: Invalid last symbol 108, offset 2.", 1},
    {"base64", "",
     "base64: no input file specified (stdin not available outside pipeline, pass a filename)", 1},
    {"printf '0123456789abcdefg' > h; xxd h",
     "00000000: 3031 3233 3435 3637 3839 6162 6364 6566  0123456789abcdef\n"
     "00000010: 67                                       g\n",
     "", 0},
    {"printf 'a\\tb\\n' > t; xxd t", "00000000: 6109 620a                                a.b.\n",
     "", 0},
    {"xxd a.txt > dump; xxd -r dump; printf '0: 6 61\\n1: 62  zz\\nnone\\n' > odd; xxd -r odd",
     "alpha\nbeta\nb", "", 0},
    {"xxd -r", "", "xxd: no input file", 1},
    // find: depth first, each directory's entries last first; tests ANDed in OR groups
    {"find", "/vorn\n/vorn/sub\n/vorn/sub/c.luau\n/vorn/b.txt\n/vorn/a.txt\n", "", 0},
    {"find . -maxdepth 0; find . -maxdepth 1 -type f; find sub -maxdepth -1",
     "/vorn\n/vorn/b.txt\n/vorn/a.txt\n/vorn/sub\n/vorn/sub/c.luau\n", "", 0},
    {"find missing; find . -size 10", "", "", 0},
    {"find -h | head -2; find . -name x --help | tail -1",
     "find \u2014 search for files in a directory hierarchy\nUsage: find [DIR] [OPTIONS]\n"
     "  -print           print matching paths (default)\n",
     "", 0},
    {"find sub -iname '*.LUAU'; find . -path '*/sub/*'; find . -type d",
     "/vorn/sub/c.luau\n/vorn/sub/c.luau\n/vorn\n/vorn/sub\n", "", 0},
    {"find . -name a.txt -o -name b.txt; find . -not -name a.txt -name '*.txt'; "
     "find . -name a.txt -o",
     "/vorn/b.txt\n/vorn/a.txt\n/vorn/b.txt\n/vorn/a.txt\n", "", 0},
    {"find . -name '*.txt' -exec cat {} \\;; find . -type f -exec echo x{} \\;",
     "alpha\nbeta\ngamma\nx{}\nx{}\nx{}\n", "", 0},
    {"find . -name '*.txt' -o -name sub -exec cat {} \\;", "alpha\nbeta\ngamma\n",
     "cat: /vorn/sub: Is a directory", 1},
    {"f() { echo in; }; x=1; find . -maxdepth 0 -exec f \\;", "", "command not found: f", 1},
    {"touch \"it's \\$x.txt\"; find . -name '*$*' -exec echo {} \\;", "/vorn/it's $x.txt\n", "", 0},
    // ls: one entry per line; every path tried, failures gathered
    {"ls nothere 2>/dev/null; echo $?", "1\n", "", 0},
    {"ls -x; ls -h", "a.txt\nb.txt\nsub\na.txt\nb.txt\nsub\n", "", 0},
    {"ls --all", "", "ls: unrecognized option: --all\nTry 'ls --help' for more information.", 1},
    {"ls -- sub", "", "ls: unrecognized option: --\nTry 'ls --help' for more information.", 1},
    {"ls --help -x | head -1; ls --help | tail -1",
     "Usage: ls [OPTION]... [PATH]...\nsilently treated as a path.\n", "", 0},
    {"printf '%1536s' x > big; ls -lh big; printf abc > f.txt; ls -li f.txt; ls -l sub/..",
     "-\t1.5K\tbig\n0\t-\t3\tf.txt\n-\t11\ta.txt\n-\t6\tb.txt\n-\t1536\tbig\n-\t3\tf.txt\n"
     "d\t0\tsub\n",
     "", 0},
    {"ls b.txt sub", "b.txt\n/vorn/sub:\nc.luau\n", "", 0},
    {"ls missing a.txt", "a.txt\n",
     "ls: cannot access '/vorn/missing': No such file or directory\n", 1},
    {"ls -d .; ls -d sub/c.luau", "/vorn\nc.luau\n", "", 0},
    {"touch .hidden; ls; ls -a", "a.txt\nb.txt\nsub\n.hidden\na.txt\nb.txt\nsub\n", "", 0},
    {"ls -S; ls -Sr", "a.txt\nb.txt\nsub\nsub\nb.txt\na.txt\n", "", 0},
    {"mkdir -p /w/b /w/a/c /w/.h; ls -R /w", "/w:\na\nb\n\n/w/a:\nc\n\n/w/a/c:\n\n/w/b:\n", "", 0},
    // piped forms of cat, tee, xargs, paste and base64
    {"cat a.txt | cat -n; cat a.txt | cat b.txt", "alpha\nbeta\ngamma\n", "", 0},
    {"echo one > o.txt; echo two | tee -a o.txt x.txt; cat o.txt x.txt", "two\none\ntwo\ntwo\n", "",
     0},
    {"echo two | tee o.txt sub b.txt; cat o.txt b.txt", "two\ngamma\n", "tee: sub: Is a directory",
     0},
    {"printf 'a b\\nc' | xargs echo; printf 'a b\\nc' | xargs -n 2 echo", "a b c\na b\nc\n", "", 0},
    {"echo 1 2 | xargs -I {} echo x{}y; echo 1 2 | xargs -I{} -n 2 echo [{}]", "x1y\nx2y\n[1 2]\n",
     "", 0},
    {"printf 'a,,b' | xargs -d , echo; printf 'a\\0b c' | xargs -0 echo; "
     "printf '' | xargs echo never",
     "a b\na b c\n", "", 0},
    {"echo a | xargs -n", "", "xargs: missing command", 1},
    {"printf 'a\\nb\\nc\\n' | paste -s -d ', '; printf 'a\\nb\\n' | paste", "a, b, c\na\nb\n", "",
     0},
    {"printf hi | base64; printf aGk= | base64 -d; echo 'a!==' | base64 -D", "aGk=\nhi\n",
     "base64: decode error: Invalid symbol 33, offset 1.", 1},
    {"echo Zm9vYg | base64 -d; echo Z | base64 -d; echo Zg=a | base64 -d", "",
     "base64: decode error: Invalid paddingbase64: decode error: Invalid input length: 1"
     "base64: decode error: Invalid symbol 61, offset 2.",
     1},
    // command resolution: stubs and scripts on the search path
    {"mkdir /bin; printf '#!/bin/sh\\n# builtin: echo\\n' > /bin/say; PATH=/bin; say hi", "hi\n",
     "", 0},
    {"mkdir /bin; printf '# builtin:    \\necho from script\\n' > /bin/s; PATH=/bin; s",
     "from script\n", "", 0},
    {"mkdir /bin; printf '# builtin: echo\\n' > /bin/say; printf x > /say; PATH=::/bin; "
     "say hi; which say",
     "hi\n/say\n", "", 0},
    {"printf 'echo rel $0 $1 $#\\n' > tool.sh; PATH=; ./tool.sh x", "rel ./tool.sh x 1\n", "", 0},
    {"mkdir /bin; printf 'echo $0 $1 $#\\n' > /bin/p; PATH=/bin; set -- q; p a; p", "p a 1\np 0\n",
     "", 0},
    {"mkdir /bin; printf '# builtin: nosuch\\n' > /bin/x; PATH=/bin; x", "", "command not found: x",
     127},
    {"nosuch arg", "", "command not found: nosuch", 127},
    {"which ls; type -a cat", "/usr/bin/ls\n/usr/bin/cat\n", "", 0},
    {"which nosuch ls", "", "nosuch: not found", 1},
    {"which", "", "", 0},
    {"PATH=/bin; whereis ls nosuch", "ls: /usr/bin/ls\nnosuch:\n", "", 0},
    {"mkdir -p /opt /bin; printf x > /opt/ls; printf x > /bin/ls; PATH=/opt:/bin:/opt; whereis ls",
     "ls: /opt/ls /bin/ls /opt/ls\n", "", 0},
};

void check(const Case& c, const ShellResult& r, const char* who) {
    SCOPED_TRACE(who);
    EXPECT_EQ(r.out, c.out) << who << ": " << c.line;
    EXPECT_EQ(r.err, c.err) << who << ": " << c.line;
    EXPECT_EQ(r.exit_code, c.code) << who << ": " << c.line;
}

TEST(CommandLines, LikeBash) {
    const bool have_bash = std::filesystem::exists("/bin/bash");
    for (const Case& c : kLikeBash) {
        ShellSession session = fresh_session();
        check(c, session.run(c.line, "/vorn"), "shell");
        if (have_bash) check(c, run_bash(c.line), "bash");
    }
}

TEST(CommandLines, UnlikeBash) {
    for (const Case& c : kUnlikeBash) {
        ShellSession session = fresh_session();
        check(c, session.run(c.line, "/vorn"), "shell");
    }
}

TEST(CommandLines, TimeReportsAfterTheCommand) {
    for (const char* line : {"time true", "time false", "time echo hi"}) {
        ShellSession session = fresh_session();
        ShellResult r = session.run(line, "/vorn");
        EXPECT_EQ(r.exit_code, std::string(line) == "time false" ? 1 : 0) << line;
        EXPECT_EQ(r.out, std::string(line) == "time echo hi" ? "hi\n" : "") << line;
        EXPECT_EQ(r.err.rfind("\nreal\t0m0.", 0), 0u) << line << ": " << r.err;
        EXPECT_TRUE(r.err.ends_with("s\nuser\t0m0.000s\nsys\t0m0.000s\n")) << r.err;
    }
}

TEST(CommandLines, ReadAsksTheInputServiceWithoutPipedInput) {
    ShellSession session = fresh_session();
    std::vector<std::string> prompts;
    session.input = std::make_shared<InputService>();
    session.input->ask_line = [&](const std::string& prompt) -> Result<std::string> {
        prompts.push_back(prompt);
        if (prompt == "fail") return make_error("cancelled");
        return std::string("Oslo  Norway");
    };
    EXPECT_EQ(
        session.run("read -p Name: a b; echo \"$a|$b\"; read city; echo \"$city\"", "/vorn").out,
        "Oslo|Norway\nOslo  Norway\n");
    EXPECT_EQ(prompts, (std::vector<std::string>{"Name:", "Enter value for city:"}));
    EXPECT_EQ(session.run("x=kept; read -p fail x; echo $x", "/vorn"),
              (ShellResult{"kept\n", "read: cancelled", 0}));
    // piped input, even used up, never reaches the service
    prompts.clear();
    EXPECT_EQ(session.run("true | read x", "/vorn").exit_code, 1);
    EXPECT_TRUE(prompts.empty());
}

TEST(CommandLines, ScriptFilesGoToTheRuntimeTheirInterpreterNames) {
    struct Script {
        const char* first_line;
        bool to_runtime;
    };
    const Script scripts[] = {
        {"#!/usr/bin/env luau", true},  {"#!/usr/bin/env LUAU", true},
        {"#!/usr/local/bin/lua", true}, {"#!/usr/bin/python3", false},
        {"#!/bin/bash -e", false},      {"#!/bin/sh", false},
        {"echo first", false},
    };
    for (const Script& script : scripts) {
        for (const bool with_runtime : {true, false}) {
            ShellSession session = fresh_session();
            std::vector<std::string> programs;
            if (with_runtime) {
                session.code_runtime = std::make_shared<CodeRuntime>();
                session.code_runtime->languages = [] { return std::vector<std::string>{"luau"}; };
                session.code_runtime->run = [&](const std::string& language,
                                                const std::string& program, const std::string&) {
                    programs.push_back(language + ":" + program);
                    return ShellResult::success("runtime\n");
                };
            }
            const std::string text = std::string(script.first_line) + "\necho shell\n";
            ASSERT_TRUE(session.fs->write_str("/vorn/tool", text).get());
            const ShellResult r = session.run("PATH=/vorn; tool", "/vorn");
            const bool ran_by_runtime = script.to_runtime && with_runtime;
            EXPECT_EQ(r.out, ran_by_runtime                                   ? "runtime\n"
                             : std::string(script.first_line) == "echo first" ? "first\nshell\n"
                                                                              : "shell\n")
                << script.first_line << " runtime: " << with_runtime;
            EXPECT_EQ(programs, ran_by_runtime ? std::vector<std::string>{"luau:" + text}
                                               : std::vector<std::string>{})
                << script.first_line;
        }
    }
}

TEST(CommandLines, FileNamesEachKindFromBytesNameThenText) {
    using namespace std::string_literals;
    struct Kind {
        const char* name;
        std::string content;
        const char* label;
    };
    const Kind kinds[] = {
        {"e", ""s, "empty"},
        {"j3", "\xff\xd8\xff"s, "data"},
        {"j4", "\xff\xd8\xff\xe0"s, "JPEG image data"},
        {"w.bin", "RIFF\0\0\0\0WAVEfmt "s, "WAVE audio data"},
        {"p.txt", "RIFF\0\0\0\0WEBP...."s, "WebP image data"},
        {"avi", "RIFF\0\0\0\0AVI \xff\xfe"s, "data"},
        {"avi.txt", "RIFF\0\0\0\0AVI x"s, "ASCII text"},
        {"m.wasm", "\0asm\1\0\0\0"s, "WebAssembly (wasm) binary module"},
        {"z", "\x1f\x8b\x08\x00"s, "gzip compressed data"},
        {"t", "MM\0*"s, "TIFF image data"},
        {"k", "\xabKTX 11"s, "KTX texture data"},
        {"mp3", "ID3x"s, "MPEG audio data"},
        {"frame", "\xff\xfb"s, "MPEG audio data"},
        {"notes.TXT", "{\"a\":1}"s, "ASCII text"},
        {"data", "{\"a\":1}"s, "JSON text data"},
        {"oops", "{oops}"s, "ASCII text"},
        {"spaced", " {}"s, "ASCII text"},
        {"run", "#!/usr/bin/env python3\nprint(1)\n"s, "Python script, ASCII text"},
        {"shell", "#!/bin/shell\n"s, "Bourne-Again shell script, ASCII text"},
        {"other", "#!/usr/bin/perl\n"s, "script text executable"},
        {"archive.old/README", "hello\n"s, "ASCII text"},
        {"lib.Luau", "\x89PNG"s, "PNG image data"},
        {"lib.luau", "return 1\n"s, "Lua script, ASCII text"},
    };
    for (const Kind& kind : kinds) {
        ShellSession session = fresh_session();
        ASSERT_TRUE(
            session.fs->write(std::string("/vorn/") + kind.name, fs::to_bytes(kind.content)).get());
        EXPECT_EQ(session.run(std::string("file ") + kind.name, "/vorn").out,
                  std::string(kind.name) + ": " + kind.label + "\n");
    }
    ShellSession session = fresh_session();
    EXPECT_EQ(
        session.run("file sub missing -b", "/vorn"),
        (ShellResult{"sub: directory\nmissing: cannot open (No such file or directory)\n", "", 0}));
    EXPECT_EQ(session.run("file", "/vorn"), (ShellResult{"", "file: missing file operand", 1}));
    EXPECT_EQ(session.run("file -b -i", "/vorn"), (ShellResult{"", "", 0}));
}

TEST(CommandLines, RunAndCurlReachTheHostServices) {
    struct Call {
        const char* line;
        ShellResult result;
        const char* seen;  // what the service was asked, "" when it was not
    };
    const std::string usage_head =
        "Usage:\n\n  run <script> [args...]                Execute a script file\n";
    const Call calls[] = {
        {"run -l LUAU 'print(1)' extra", {"ran\n", "", 0}, "luau|print(1)|/vorn"},
        {"luau -f tool.lua a b", {"ran\n", "", 0}, "luau|return 1\n|/vorn"},
        {"run -l", {"", "run: --lang requires a runtime name", 1}, ""},
        {"run -f",
         {"", "run: missing script or code argument\nAvailable runtimes: luau, lua", 1},
         ""},
        {"run build.py",
         {"", "run: runtime 'python' is not available\nAvailable runtimes: luau, lua", 1},
         ""},
        {"run a.txt",
         {"",
          "run: cannot determine runtime (unknown file extension, use --lang)\nAvailable "
          "runtimes: luau, lua",
          1},
         ""},
        {"run gone.lua", {"", "run: gone.lua: No such file or directory", 1}, ""},
        {"curl", {"", "curl: no URL specified", 2}, ""},
        {"curl -d x http://h/a", {"body", "", 0}, "POST http://h/a x"},
        {"curl -X put -d x http://h/a", {"body", "", 0}, "PUT http://h/a x"},
        {"curl -d x -X get -H 'Accept:  text/plain ' -H junk http://h/a",
         {"body", "", 0},
         "GET http://h/a x Accept=text/plain"},
        {"curl http://h/404", {"missing", "HTTP 404", 22}, "GET http://h/404"},
        {"curl -o page.html http://h/404; cat page.html",
         {"\tSaved to page.htmlmissing", "", 0},
         "GET http://h/404"},
        {"wget -q -O got.txt http://h/a; cat got.txt",
         {"\tSaved to got.txtbody", "", 0},
         "GET http://h/a"},
        {"curl http://h/down", {"", "curl: connection refused", 6}, "GET http://h/down"},
    };
    for (const Call& call : calls) {
        ShellSession session = fresh_session();
        ASSERT_TRUE(session.fs->write_str("/vorn/tool.lua", "return 1\n").get());
        ASSERT_TRUE(session.fs->write_str("/vorn/build.py", "print(1)\n").get());
        std::string seen;
        session.code_runtime = std::make_shared<CodeRuntime>();
        session.code_runtime->languages = [] { return std::vector<std::string>{"luau", "lua"}; };
        session.code_runtime->run = [&](const std::string& language, const std::string& code,
                                        const std::string& cwd) {
            seen = language + "|" + code + "|" + cwd;
            return ShellResult::success("ran\n");
        };
        session.fetch = std::make_shared<FetchService>();
        session.fetch->fetch = [&](const std::string& url,
                                   const FetchRequest& request) -> Result<FetchResponse> {
            seen = request.method + " " + url + (request.body ? " " + *request.body : "");
            for (const auto& [name, value] : request.headers)
                seen += " " + name + "=" + value;
            if (url.ends_with("/down")) return make_error("connection refused");
            if (url.ends_with("/404")) return FetchResponse{"missing", 404};
            return FetchResponse{"body", 200};
        };
        EXPECT_EQ(session.run(call.line, "/vorn"), call.result) << call.line;
        EXPECT_EQ(seen, call.seen) << call.line;
    }
    ShellSession bare = fresh_session();
    EXPECT_EQ(bare.run("curl -h | head -1", "/vorn").out, "curl \u2014 transfer data from URLs\n");
    EXPECT_EQ(bare.run("curl http://h/a", "/vorn"),
              (ShellResult{"",
                           "curl: no fetch service available (network not supported in this "
                           "environment)",
                           6}));
    EXPECT_EQ(bare.run("run", "/vorn"),
              (ShellResult{"", "run: no code execution runtime available", 1}));
    bare.code_runtime = std::make_shared<CodeRuntime>();
    bare.code_runtime->run = [](const std::string&, const std::string&, const std::string&) {
        return ShellResult{};
    };
    EXPECT_EQ(bare.run("run --help", "/vorn").out,
              usage_head +
                  "  run --lang <runtime> '<code>' [args...] Execute inline code\n\n"
                  "Available runtimes: none\n");
}

// Waits for every listed job to be done; the bound only stops a hung job failing the test late.
std::string jobs_when_done(ShellSession& session) {
    std::string listing;
    for (int i = 0; i < 500; ++i) {
        listing = session.run("jobs", "/vorn").out;
        if (listing.find("Running") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return listing;
}

TEST(CommandLines, BackgroundJobsRunAndAreListed) {
    ShellSession session = fresh_session();
    EXPECT_EQ(session.run("jobs", "/vorn"), (ShellResult{"No background jobs\n", "", 0}));
    EXPECT_EQ(session.run("echo hi &", "/vorn").out,
              "[job_0] running in background\nOutput: /vorn/source/jobs/job_0/stdout\n"
              "Status: /vorn/source/jobs/job_0/status\n");
    ShellSession forked = session.fork();
    EXPECT_EQ(forked.run("false   &", "/vorn").out.substr(0, 8), "[job_1] ");
    for (int i = 2; i < 11; ++i)
        session.run("echo " + std::to_string(i) + " >&2 &", "/vorn");
    const std::string listing = jobs_when_done(session);
    EXPECT_TRUE(
        listing.starts_with("[job_0] Done(0)      echo hi\n"
                            "[job_1] Done(1)      false\n"
                            "[job_10] Done(0)      echo 10 >&2\n"
                            "[job_2] Done(0)      echo 2 >&2\n"))
        << listing;
    EXPECT_EQ(session
                  .run("cat /vorn/source/jobs/job_0/stdout /vorn/source/jobs/job_1/status "
                       "/vorn/source/jobs/job_10/stderr",
                       "/vorn")
                  .out,
              "hi\n110\n");
    EXPECT_EQ(session.run("&", "/vorn"),
              (ShellResult{"", "syntax error: expected command before '&'", 1}));
}

TEST(CommandLines, ShellHelpListsBuiltinsSixToALine) {
    ShellSession session = fresh_session();
    const std::string help = session.run("bash --help", "/vorn").out;
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 21);
    EXPECT_TRUE(
        help.starts_with("Kpin virtual shell\nBuilt-in commands:\n"
                         "  bash, sh, cat, ls, echo, grep\n"))
        << help;
    EXPECT_TRUE(
        help.ends_with("  alias, trap, umask, eval, time, getopts\n\nChain commands with: "
                       "; (always), && (on success), || (on failure), | (pipe)\n"))
        << help;
}

TEST(CommandLines, MktempMakesFreshNamesUnderTmp) {
    ShellSession session = fresh_session();
    const std::string file = session.run("mktemp -p /x foo", "/vorn").out;
    const std::string dir = session.run("mktemp -d", "/vorn").out;
    ASSERT_TRUE(file.starts_with("/tmp/tmp.") && file.size() >= 18) << file;
    EXPECT_NE(file, dir);
    EXPECT_EQ(session
                  .run("[ -f " + file.substr(0, file.size() - 1) + " ] && [ -d " +
                           dir.substr(0, dir.size() - 1) + " ] && echo made",
                       "/vorn")
                  .out,
              "made\n");
}

TEST(CommandLines, StateCarriesBetweenCallsOfOneSession) {
    ShellSession engine = fresh_session();
    ShellSession first = engine.fork();
    EXPECT_EQ(first.run("cd /vorn/sub; X=1; pwd", "/vorn").out, "/vorn/sub\n");
    ShellEnv::save_into(*engine.env, *first.env);
    ShellSession second = engine.fork();
    EXPECT_EQ(second.run("echo $X; pwd", second.env->cwd()).out, "1\n/vorn/sub\n");
    // a fork's changes stay its own until saved back
    second.run("Y=2", "/vorn");
    EXPECT_FALSE(engine.env->store.get("Y"));
}

TEST(CommandLines, AsynchronousEntryReportsEveryItem) {
    ShellSession session = fresh_session();
    std::vector<int> codes;
    ShellResult r =
        session.run_items("cat missing.txt; echo a; false || cd sub; pwd", "/vorn", codes);
    EXPECT_EQ(r.out, "a\n/vorn/sub\n");
    EXPECT_EQ(r.err, "cat: missing.txt: No such file or directory");
    EXPECT_EQ(codes, (std::vector<int>{1, 0, 1, 0, 0}));
    codes.clear();
    session.run_items("echo one", "/vorn", codes);
    EXPECT_EQ(codes, (std::vector<int>{0}));
    codes.clear();
    r = session.run_items("cat nope1; cat nope2", "/vorn", codes);
    EXPECT_EQ(r.err,
              "cat: nope1: No such file or directory\ncat: nope2: No such file or directory");
}

TEST(CommandLines, RunawayLinesAreStopped) {
    ShellSession session = fresh_session();
    session.limits.max_loop_iterations = 50;
    ShellResult loop = session.run("while true; do true; done", "/vorn");
    EXPECT_EQ(loop.exit_code, 1);
    EXPECT_EQ(loop, ShellResult::failure("while: iteration limit reached (50)", 1));
    EXPECT_EQ(session.run("until false; do echo x; done", "/vorn"),
              ShellResult::failure("while: iteration limit reached (50)", 1));
    EXPECT_EQ(session.run("for i in $(seq 51); do echo $i; done", "/vorn"),
              ShellResult::failure("for: iteration limit reached (50)", 1));
    EXPECT_EQ(session.run("for i in $(seq 50); do echo $i; done | wc -l", "/vorn").out, "50\n");

    session.limits.max_output_bytes = 64;
    ShellResult chatty = session.run("while true; do echo 0123456789; done", "/vorn");
    EXPECT_EQ(chatty.err, "loop stopped: its output passed 64 bytes");
    EXPECT_LE(chatty.out.size(), 64u);

    ShellResult recursion = session.run("X='eval $X'; eval $X", "/vorn");
    EXPECT_EQ(recursion.exit_code, 1);
    EXPECT_EQ(recursion.err, "shell: commands nested too deeply (more than 64 levels)");

    session.limits.max_capture_bytes = 8;
    EXPECT_EQ(session.run("echo \"$(seq 100)\" | wc -c", "/vorn").out, "8\n");

    session.limits.time_budget = std::chrono::milliseconds(0);
    EXPECT_EQ(session.run("echo late", "/vorn").err,
              "shell: the command line ran out of time and was stopped");
}

// Broken compound commands answer a result (never a crash or a hang), and none runs a part
// of itself as if it were whole.
TEST(CommandLines, BrokenCompoundCommandsAnswer) {
    const char* incomplete[] = {
        "case",          "case x", "case x in",      "case x in a) echo ran",
        "case x in (((", "f()",    "f() {",          "function {",
        "function f",    "{",      "f() { echo ran", "{ echo ran",
    };
    for (const char* line : incomplete) {
        ShellSession session = fresh_session();
        ShellResult r = session.run(line, "/vorn");
        EXPECT_EQ(r.exit_code, 2) << line;
        EXPECT_EQ(r.out, "") << line;
        EXPECT_EQ(r.err.rfind("syntax error: incomplete '", 0), 0u) << line << ": " << r.err;
    }
    for (const char* line : {"esac", "}", "function"}) {
        ShellSession session = fresh_session();
        EXPECT_EQ(session.run(line, "/vorn").exit_code, 127) << line;
    }
    ShellSession session = fresh_session();
    EXPECT_EQ(session.run("{ }", "/vorn"), ShellResult{});
    EXPECT_EQ(session.run("f() { g() { echo inner; }; }; f; g", "/vorn").out, "inner\n");
    EXPECT_EQ(session.run("{ echo ran; } >", "/vorn").exit_code, 2);
}

TEST(CommandLines, SubstitutedTextStaysInert) {
    // what a command prints or a variable holds never acts as an operator, quote or wildcard
    ShellSession session = fresh_session();
    session.run("V='; rm a.txt'", "/vorn");
    EXPECT_EQ(session.run("echo $V", "/vorn").out, "; rm a.txt\n");
    EXPECT_EQ(session.run("echo $(echo '> x.txt') | cat", "/vorn").out, "> x.txt\n");
    EXPECT_EQ(session.run("W='*'; echo $W", "/vorn").out, "*\n");
    EXPECT_EQ(session.run("cat a.txt", "/vorn").out, "alpha\nbeta\n");
    EXPECT_EQ(session.run("ls x.txt", "/vorn").exit_code, 1);
}

TEST(CommandLines, HelpListsEveryBuiltinSorted) {
    ShellSession session = fresh_session();
    ShellResult help = session.run("help", "/vorn");
    EXPECT_EQ(std::count(help.out.begin(), help.out.end(), '\n'), 102);
    EXPECT_EQ(help.out.substr(0, 12), ".\n[\n[[\nalias");
}

TEST(Preprocessing, Rewrites) {
    EXPECT_EQ(heredoc_to_herestring("cat <<EOF\nhello\nEOF"), "cat <<< 'hello\n'");
    EXPECT_EQ(heredoc_to_herestring("cat <<EOF\nit's\nEOF"), "cat <<< 'it'\\''s\n'");
    EXPECT_EQ(heredoc_to_herestring("cat <<EOF\nno end"), "cat <<EOF\nno end");
    EXPECT_EQ(expand_braces("echo {a,,b}"), "echo a  b");
    EXPECT_EQ(expand_braces("echo {a..b,c} ${HOME} '{a,b}'"), "echo {a..b,c} ${HOME} '{a,b}'");
    EXPECT_EQ(expand_braces("x{a,b}{c,d}"), "xa{c,d} xb{c,d}");
    EXPECT_EQ(expand_braces("{1..3..0} {01..3}"), "1 2 3 1 2 3");
    EXPECT_EQ(strip_comment("echo ${#X} $# x"), "echo ${#X} $# x");
    const std::string hostile = "a b|c;d>e'f\"g`h*i$j{k}";
    EXPECT_EQ(decode_protected(protect_literal(hostile, false, "")), hostile);
    EXPECT_EQ(tokenize(protect_literal(hostile, true, ""), false).size(), 1u);
    EXPECT_EQ(tokenize(protect_literal("a b", false, "echo "), false).size(), 2u);
    EXPECT_EQ(tokenize(protect_literal("a b", false, "X="), false).size(), 1u);
}

TEST(Parsing, SplittersAndTokens) {
    EXPECT_EQ(split_pipeline("if a; then b | c; fi | sort"),
              (std::vector<std::string>{"if a; then b | c; fi", "sort"}));
    EXPECT_EQ(split_list("for i in 1 2; do echo $i; done; echo end").size(), 2u);
    EXPECT_EQ(split_list("a && b || c"),
              (std::vector<ListItem>{{"a", "&&"}, {"b", "||"}, {"c", ""}}));
    EXPECT_EQ(split_list("a;").size(), 2u);
    EXPECT_EQ(tokenize("cmd 2>&1 2> err 1>&2 >&2 >> log 2>>f", true),
              (std::vector<std::string>{"cmd", "2>&1", "2>", "err", "1>&2", ">&2", ">>", "log",
                                        "2>", ">", "f"}));
    Redirections r = parse_redirections(tokenize("echo '>' out", false));
    EXPECT_EQ(r.stdout_file, "out");
    EXPECT_EQ(split_words("a 'b c' \"\" d\\ e"), (std::vector<std::string>{"a", "b c", "", "d e"}));
    VarStore store;
    EXPECT_EQ(apply_array_prefixes("arr=(one 'two three') echo x", store), "echo x");
    EXPECT_EQ(store.array("arr"), (std::vector<std::string>{"one", "two three"}));
    EXPECT_EQ(apply_array_prefixes("arr2=(a b", store), "arr2=(a b");
    EXPECT_FALSE(store.array("arr2"));
}

TEST(OldEntry, CallbackTreeStillAnswers) {
    ShellFileSystem tree;
    tree.read = [](const std::string& path) -> std::optional<std::string> {
        if (path == "/vorn/source/main.luau") return std::string("print(1)\n");
        return std::nullopt;
    };
    tree.list = [](const std::string& path) -> std::optional<std::vector<ShellEntry>> {
        if (path == "/vorn/source") return std::vector<ShellEntry>{{"main.luau", false}};
        if (path == "/vorn") return std::vector<ShellEntry>{{"source", true}};
        return std::nullopt;
    };
    EXPECT_EQ(run_command_line("ls source && cat source/main.luau", tree).out,
              "main.luau\nprint(1)\n");
    ShellResult refused = run_command_line("echo x > source/new.txt", tree);
    EXPECT_EQ(refused.err, "source/new.txt: Read-only file system");
    EXPECT_EQ(refused.exit_code, 1);
}

}  // namespace
}  // namespace vorn::shell
