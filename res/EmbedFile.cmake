# Writes a C++ source that holds a file's bytes followed by a terminating zero byte, so that
# the program carries the file as it is stored.
#   cmake -DINPUT=file -DOUTPUT=source.cpp -DSYMBOL=Name -DNAMESPACE=ns -P EmbedFile.cmake
# defines `const char Name[]` and `const long NameLength` (the length without the zero).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR length "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REPEAT "'.x..'," 12 line)  # CMake's regular expressions count no repeats
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${name}; edit that file, not this one.
namespace ${NAMESPACE} {

extern const char ${SYMBOL}[] = {
    ${bytes}'\\0'};
extern const long ${SYMBOL}Length = ${length};

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
