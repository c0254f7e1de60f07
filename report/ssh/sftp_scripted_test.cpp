// Placeholder until the scripted SFTP cases are written.
