# The static FLAC library exports nothing: its users must not expect DLL imports.
/^Cflags:/{/FLAC__NO_DLL/!s/$/ -DFLAC__NO_DLL/}
