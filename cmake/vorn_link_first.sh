#!/bin/bash
# Link launcher of the sanitized test build: vorn_link_first.sh <names> <link command...>
# <names> is a colon-separated list of static library file names (libluau.a:libecs.a).
#
# The linker keeps the first copy it reads of each inline or template function that several
# objects define, and it reads an executable's own objects first, then archive members in the
# order other objects ask for them. The optimised libraries' copies therefore lost to the
# unoptimised objects that reached the link before them, and the optimised libraries ran
# unoptimised standard and entity-store code. This reads every named library that the command
# already links ahead of the first object, whole; the libraries are compiled in a few batches
# that every link extracts in full anyway, so no member that was left out before is added.
set -u
names=":$1:"
shift
first=()
for arg in "$@"; do
  case "$arg" in
    *.a)
      base=${arg##*/}
      case "$names" in
        *":$base:"*)
          seen=0
          for f in "${first[@]+"${first[@]}"}"; do [[ "$f" == "$arg" ]] && seen=1; done
          ((seen)) || first+=("$arg")
          ;;
      esac
      ;;
  esac
done
if ((${#first[@]} == 0)); then
  exec "$@"
fi
out=()
placed=0
for arg in "$@"; do
  if ((!placed)) && [[ "$arg" == *.o ]]; then
    out+=(-Wl,--whole-archive "${first[@]}" -Wl,--no-whole-archive)
    placed=1
  fi
  out+=("$arg")
done
# A command without objects (a response file) is run as it came.
((placed)) || exec "$@"
exec "${out[@]}"
