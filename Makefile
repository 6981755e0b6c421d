.PHONY: run test build deps bench clean

deps:
	scripts/install-deps.sh

build: deps
	scripts/build.sh

run: build
	scripts/run.sh

# The tests build what they need themselves, the end-to-end program first.
test: deps
	scripts/test.sh

bench: build
	cmake --build --preset default --target benchmarks -j "$${OVREL_JOBS:-$$(nproc)}"
	@for b in build/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build web/dist
