// The fixed identity and status of the machine the shell presents: constant texts that never
// look at the engine, the host or the file system.

#include <algorithm>

#include "internal.hpp"

namespace vorn::shell {
namespace {

// Both tables for free describe one state and have to change together: 8167424 KiB is 7.8Gi. In
// the Mem row, used, free and buff/cache add up to the total.
constexpr const char* kFreePlain =
    "               total        used        free      shared  buff/cache   available\n"
    "Mem:         8167424     2202624     3565568      262144     2399232     5464064\n"
    "Swap:        2097152           0     2097152\n";
constexpr const char* kFreeHuman =
    "               total        used        free      shared  buff/cache   available\n"
    "Mem:           7.8Gi       2.1Gi       3.4Gi       256Mi       2.3Gi       5.2Gi\n"
    "Swap:          2.0Gi          0B       2.0Gi\n";
// kDfHuman shows these 1 KiB blocks in larger units: 52428800 blocks are 50G. Use% is used / (used
// + available), so 12582912 / 49283072 gives 26%.
constexpr const char* kDfPlain =
    "Filesystem     1K-blocks     Used Available Use% Mounted on\n"
    "/dev/sda1       52428800 12582912  36700160  26% /\n"
    "tmpfs            4096000        0   4096000   0% /dev/shm\n"
    "/dev/sda2      209715200 47185920 152043520  24% /data\n";
constexpr const char* kDfHuman =
    "Filesystem      Size  Used Avail Use% Mounted on\n"
    "/dev/sda1        50G   12G   35G  26% /\n"
    "tmpfs           3.9G     0  3.9G   0% /dev/shm\n"
    "/dev/sda2       200G   45G  145G  24% /data\n";
// The three processes listed here have the same PIDs in kPsLong, which adds PID 1.
constexpr const char* kPsShort =
    "    PID TTY          TIME CMD\n"
    "1000 pts/0    00:00:00 bash\n"
    "1042 pts/0    00:00:05 kpin-agent\n"
    "1099 pts/0    00:00:00 ps\n";
constexpr const char* kPsLong =
    "USER         PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND\n"
    "root           1  0.0  0.1 169312 11820 ?        Ss   Mar01   0:12 /sbin/init\n"
    "user        1000  0.0  0.2 235684 18432 pts/0    Ss   12:00   0:00 /bin/bash\n"
    "user        1042  0.1  1.5 894520 125440 pts/0   Sl   12:00   0:05 kpin-agent\n"
    "user        1099  0.0  0.0  10072  3200 pts/0    R+   12:00   0:00 ps aux\n";

// An argument has to equal one of the forms in full, so a bundle such as "-hT" does not match
// "-h".
bool any_of(const std::vector<std::string>& args, std::initializer_list<std::string_view> forms) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
        return std::find(forms.begin(), forms.end(), a) != forms.end();
    });
}

}  // namespace

// nullopt means the name is not answered here, which leaves it to the caller. `words` must hold at
// least the command name, since words[0] is read straight away.
std::optional<ShellResult> run_system_info(const std::vector<std::string>& words) {
    const std::string& name = words[0];
    const std::vector<std::string> args(words.begin() + 1, words.end());
    if (name == "whoami") return ShellResult::success("kelpin\n");
    if (name == "hostname") return ShellResult::success("kpin-shell\n");
    if (name == "id")
        return ShellResult::success("uid=1000(user) gid=1000(user) groups=1000(user)\n");
    if (name == "nproc") return ShellResult::success("4\n");
    if (name == "uptime")
        return ShellResult::success(
            " 12:00:00 up 42 days,  3:15,  1 user,  load average: 0.08, 0.12, 0.10\n");
    if (name == "uname") {
        // Only the first argument counts: "uname -r -m" prints the release alone. No argument,
        // "-s" or a bundle such as "-rm" ends at the plain "Linux".
        const std::string first = args.empty() ? std::string() : args[0];
        // This text contains the release, machine and node name that the next lines return one by
        // one, so a change to one belongs in both places.
        if (first == "-a") return ShellResult::success("Linux kpin-shell 6.1.0 x86_64 GNU/Linux\n");
        if (first == "-r") return ShellResult::success("6.1.0\n");
        if (first == "-m") return ShellResult::success("x86_64\n");
        if (first == "-n") return ShellResult::success("kpin-shell\n");
        return ShellResult::success("Linux\n");
    }
    if (name == "free")
        return ShellResult::success(any_of(args, {"-h", "--human"}) ? kFreeHuman : kFreePlain);
    if (name == "df")
        return ShellResult::success(any_of(args, {"-h", "--human-readable"}) ? kDfHuman : kDfPlain);
    // The three forms share one long table, whose last row reads "ps aux" whichever of them was
    // typed.
    if (name == "ps")
        return ShellResult::success(any_of(args, {"aux", "-ef", "-e"}) ? kPsLong : kPsShort);
    return std::nullopt;
}

}  // namespace vorn::shell
