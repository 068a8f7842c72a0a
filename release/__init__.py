"""The release of playercmd: the zip, SHA256SUMS, BUILDINFO and the package manifests, made
beside the earlier release and swapped in whole. scripts/release is its command."""
