"""Versioned narrative entities: manifests, kiv:// URIs, commits, schemas, merge and media storage."""
