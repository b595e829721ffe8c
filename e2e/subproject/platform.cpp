// The consumer's own "platform" library.
int consumer_platform_value() { return 40; }
