// Nothing of its own: the layer check's shared objects (CMakeLists.txt) are made of one folder's
// library and the libraries below it, and a symbol none of them defines fails their link.
