# Libraries the core links, one section per subsystem.

