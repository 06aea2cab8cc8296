#!/usr/bin/env bash
# The naming rules in .clang-tidy (run by scripts/check-names.sh from test.sh): a file
# that keeps them passes, and each way of breaking them fails with the name it broke.
#
#   tests/scripts/names_rule_test.sh SOURCE_DIR
set -uo pipefail
root=${1:?source folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

tidy() { clang-tidy --quiet --config-file="$root/.clang-tidy" "$1" -- -std=c++20 >"$work/out" 2>&1; }

cat >"$work/good.cpp" <<'CPP'
#define SOUND_LIMIT 3
namespace sonomorph {
enum SampleKind { kSampleNone, kSampleS16 };
enum class Channel { FrontLeft, FrontRight };
constexpr int kMaxChannels = 8;
class TagReader {
  public:
    int frameCount = 0;
    int readBlock(int blockSize) { const int bytes = blockSize * 2; return bytes + count_; }
  protected:
    int position_ = 0;
  private:
    int count_ = 0;
};
int totalFrames(const TagReader& reader) { return reader.frameCount; }
}  // namespace sonomorph
CPP
if ! tidy "$work/good.cpp"; then
  echo "FAIL: a file that keeps the rules was refused:"; cat "$work/out"; failures=$((failures + 1))
fi

# what to put in the class, and the name the check must report
cases=(
  "int Count = 0;|private member 'Count'"
  "int count = 0;|private member 'count'"
  "public: int frame_count = 0;|member 'frame_count'"
  "protected: int Position_ = 0;|protected member 'Position_'"
  "public: int ReadBlock() { return 0; }|method 'ReadBlock'"
  "public: static constexpr int maxChannels = 8;|constexpr variable 'maxChannels'"
  "public: enum Kind { SampleNone };|enum constant 'SampleNone'"
  "public: struct tag_item {};|struct 'tag_item'"
)
for entry in "${cases[@]}"; do
  body=${entry%%|*}
  expected=${entry#*|}
  printf 'namespace sonomorph {\nclass TagReader {\n  %s\n};\n}  // namespace sonomorph\n' "$body" >"$work/bad.cpp"
  if tidy "$work/bad.cpp"; then
    echo "FAIL: '$body' passed the naming check"; failures=$((failures + 1))
  elif ! grep -q "invalid case style for $expected" "$work/out"; then
    echo "FAIL: '$body' failed without naming $expected:"; cat "$work/out"; failures=$((failures + 1))
  fi
done
printf 'int Total_frames(int n) { return n; }\n' >"$work/bad.cpp"
if tidy "$work/bad.cpp" || ! grep -q "invalid case style for function 'Total_frames'" "$work/out"; then
  echo "FAIL: a misnamed function passed"; failures=$((failures + 1))
fi
[ $failures -eq 0 ] && echo "naming rules: all cases behave"
exit $failures
