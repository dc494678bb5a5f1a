// The standard streams: descriptors 0-2 open before anything opens a file.
// A program started with some of its standard streams closed (`2>&-`) finds
// the next file it opens on that descriptor: its messages would go into that
// file, or nowhere, and the processes it starts would have no stream there.
#pragma once

namespace nubeko::gtk {

// Descriptors 0-2 open, on /dev/null where they were closed. First thing in
// main, before anything opens a file.
void fill_standard_streams();

}  // namespace nubeko::gtk
