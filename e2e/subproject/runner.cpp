// The consumer's own "runner" library, on its own "platform".
int consumer_platform_value();
int consumer_runner_value() { return consumer_platform_value() + 2; }
