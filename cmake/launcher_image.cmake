# The image options of a launcher template, which the packer copies as it
# is: GUI subsystem (the packer sets console for --console) and OS version
# 6.0, 8 MiB stack and 1 MiB heap reserved (4 KiB committed each),
# relocatable with high-entropy addresses, NX and terminal-server aware, no
# time stamp and no symbols, so that the same inputs give the same bytes.
# Sections are aligned in the file as in memory: Wine can then map the
# attached data instead of copying it into private memory at every start.
# Used by the main build and by the benchmark's probe templates.
set(QUELTA_TEMPLATE_IMAGE_OPTIONS -static -municode -mwindows -s -Wl,--no-insert-timestamp
  -Wl,--subsystem,windows:6.0 -Wl,--major-os-version,6 -Wl,--minor-os-version,0
  "SHELL:-Xlinker --stack -Xlinker 8388608,4096" "SHELL:-Xlinker --heap -Xlinker 1048576,4096"
  -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat -Wl,--tsaware -Wl,--file-alignment,4096)
