/* The payload, included whole; the link map puts it last in the image. */
	.section .payload, "a", @progbits
	.incbin	"payload.lzma"
