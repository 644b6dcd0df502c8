// The shared library's own translation unit. Everything it exports comes
// from the library's internal archive, linked in whole.
