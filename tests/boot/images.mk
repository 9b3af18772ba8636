# The images that the boot tests and the boot benchmark run, linked like the
# main image from fixtures that mkfixtures writes, one make target each.
#   TEST_PAYLOADS: payloads made for the tests, linked as they are, past the
#                  build's own refusals (bad headers, damaged streams, size 0);
#   TEST_KERNELS:  raw kernels, compressed by mkpayload as a KERNEL is;
#   TEST_STANDARD: raw kernels compressed by the standard compressor
#                  (`xz --format=lzma`), put through mkpayload as a PAYLOAD is.
TEST_PAYLOADS := properties-225 truncated room-full oversized unknown-size end-marker-early \
	kernel-size-0 kernel-size-1 kernel-size-32 kernel-size-33
TEST_KERNELS := real-mips-code-kernel
TEST_STANDARD := real-mips-code-kernel-xz
TEST_IMAGES := $(TEST_PAYLOADS) $(TEST_KERNELS) $(TEST_STANDARD)

$(FIXTURES)/%: $(MKFIXTURES) $(DEMO_KERNEL) $(BOARD_H)
	@mkdir -p $(@D)
	$(MKFIXTURES) $(notdir $@) $(DEMO_KERNEL) $@

$(TEST_PAYLOADS:%=$(IMAGES)/%/payload.lzma): $(IMAGES)/%/payload.lzma: $(FIXTURES)/%.lzma
	@mkdir -p $(@D)
	cp $< $@.new
	mv $@.new $@

$(TEST_KERNELS:%=$(IMAGES)/%/payload.lzma): $(IMAGES)/%/payload.lzma: $(FIXTURES)/%.kernel $(MKPAYLOAD)
	@mkdir -p $(@D)
	$(MKPAYLOAD) --kernel $< --room $(ROOM) --out $@

$(TEST_STANDARD:%=$(IMAGES)/%/payload.lzma): $(IMAGES)/%-xz/payload.lzma: $(FIXTURES)/%.kernel $(MKPAYLOAD)
	@mkdir -p $(@D)
	xz --format=lzma --stdout $< > $(@D)/standard.lzma.new
	mv $(@D)/standard.lzma.new $(@D)/standard.lzma
	$(MKPAYLOAD) --payload $(@D)/standard.lzma --room $(ROOM) --out $@
