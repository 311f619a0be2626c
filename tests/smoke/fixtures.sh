# Sourced by the report tests (text and JSON): the small trees and files that both reports
# are checked on, one function per fixture, each building what it needs afresh in the
# scratch folder. A folder with a finding holds no other entry that reports, so that the
# order never depends on how the file system lists.

old=202001010000  # two modified times for files that must differ in time only
new=202101010000

# Missing file, extra file, extra folder.
fixture_missing_extra() {
  new_trees
  mkdir -p one/a/b two/a/b two/xdir
  echo gone >one/a/b/gone.txt
  echo new >two/a/new.txt
}

# A missing folder with contents (not entered), an extra file.
fixture_missing_folder() {
  new_trees
  mkdir -p one/a/gone/inner two/a
  echo new >two/new.txt
}

# a/size.txt differs in size; a/same.txt is alike.
fixture_size() {
  new_trees
  mkdir one/a two/a
  echo 1 >one/a/size.txt
  echo 22 >two/a/size.txt
  touch -t $old one/a/same.txt two/a/same.txt
}

# time.txt differs in modified time only.
fixture_time() {
  new_trees
  echo same >one/time.txt
  echo same >two/time.txt
  touch -t $old one/time.txt
  touch -t $new two/time.txt
}

# a/data.txt differs in contents and time, not in size.
fixture_data() {
  new_trees
  mkdir one/a two/a
  echo abc >one/a/data.txt
  echo abd >two/a/data.txt
  touch -t $old one/a/data.txt
  touch -t $new two/a/data.txt
}

# Trees that match; with "by data", the copy has another time.
fixture_match() {
  new_trees
  mkdir -p one/a/b two/a/b
  echo same >one/a/b/f.txt
  cp -p one/a/b/f.txt two/a/b/f.txt
}
fixture_match_by_data() {
  fixture_match
  touch -t $new two/a/b/f.txt
}

# A name that is not UTF-8 (and holds a blank), missing from the second tree.
odd=$'na me\xff.txt'
fixture_odd_name() {
  new_trees
  echo x >"one/$odd"
}

# Single files: f1 and its copy f2; longer; other (same size and time, other bytes);
# later (same bytes, another time).
fixture_files() {
  rm -f f1 f2 longer other later
  echo 1234 >f1
  cp -p f1 f2
  echo 12345 >longer
  echo 4321 >other
  touch -r f1 other
  cp f1 later
  touch -t $new later
}
