.PHONY: run test build bench clean

# Build and run the launcher against a local stand-in of the game's services.
run:
	bash scripts/run-demo

# Install what is missing, build, and run every test.
test:
	bash scripts/test

build:
	bash scripts/configure && cmake --build build -j $$(nproc)

bench: build
	bash bench/run-all

clean:
	rm -rf build
