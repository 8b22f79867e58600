# Writes an Info.json with the project's own generator: cmake -DHELPERS=... -DOUT=... [-D<setting>=...] -P
include("${HELPERS}")
arklet_write_info_json("${OUT}")
