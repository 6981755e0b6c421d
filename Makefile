.PHONY: run test build deps bench clean

deps:
	scripts/install-deps.sh

build: deps
	scripts/build.sh

run: build
	scripts/run.sh

test: build
	scripts/test.sh

bench: build
	cmake --build --preset default --target benchmarks -j "$${OVREL_JOBS:-$$(nproc)}"
	@for b in build/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build web/dist
