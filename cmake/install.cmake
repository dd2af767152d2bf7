# Installed files and packages; filled in with the responder.
