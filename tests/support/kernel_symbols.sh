#!/bin/sh
# Each vector kernel's object, built for its own instruction set, defines
# one symbol the linker sees: its kernel. Any other (an inline function, a
# template's instance, a static object's guard) could be chosen by the
# linker in place of the generic build's copy, and run on a processor
# without the instructions.
#   kernel_symbols.sh NM 'OBJECT;OBJECT...'
set -eu
nm=$1
objects=$(printf '%s' "$2" | tr ';' ' ')
[ -n "$objects" ] || { echo "no kernel objects"; exit 1; }
for object in $objects; do
  symbols=$("$nm" -g --defined-only -P "$object" | awk '{print $1}')
  count=$(printf '%s\n' "$symbols" | grep -c .) || true
  case $count:$symbols in
    1:*PairFilter*) echo "$(basename "$object"): $symbols" ;;
    *) echo "$(basename "$object") defines more than its kernel:"; printf '%s\n' "$symbols"; exit 1 ;;
  esac
done
